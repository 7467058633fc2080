// VeloraUpdater: prepares the update of a Velora device from a PC on the same network.
#include "app/Update.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VeloraUpdater"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/velora.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("VeloraUpdater"));

    TfrmUpdate window;
    frmUpdate = &window;
    window.show();
    return QApplication::exec();
}
