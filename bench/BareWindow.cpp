// velora-bench-bare: an empty window of the program's size, the yardstick for the program's start-up.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("VeloraBench bare window"));
    window.setFixedSize(423, 285);
    window.show();
    return QApplication::exec();
}
