// The main of the GUI tests that drive the window's runs and lookups. Under Wine their processes,
// once every test has passed or failed and the report is out, may hang in their static teardown (a
// wait inside MinGW's thread library, after threads of Qt's ran the window's long work; one lookup's
// GET is enough). VeloraUpdater.exe itself ends normally, as the end-to-end test of the .exe shows.
// The result is known by then, so on Windows the process ends without that teardown, the test
// object and its servers gone first.
#pragma once

#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define VELORA_GUI_TEST_MAIN(TestClass)                                                                      \
    int main(int argc, char* argv[]) {                                                                       \
        QApplication app(argc, argv);                                                                        \
        int status = 0;                                                                                      \
        {                                                                                                    \
            TestClass test;                                                                                  \
            status = QTest::qExec(&test, argc, argv);                                                        \
        }                                                                                                    \
        std::fflush(nullptr);                                                                                \
        std::_Exit(status);                                                                                  \
    }
#else
#define VELORA_GUI_TEST_MAIN(TestClass) QTEST_MAIN(TestClass)
#endif
