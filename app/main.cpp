// VeloraUpdater: prepares the update of a Velora device from a PC on the same network.
#include "app/Pictures.h"
#include "app/Update.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VeloraUpdater"));
    QApplication::setWindowIcon(Pictures::ProgramIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("com.velora.VeloraUpdater"));

    TfrmUpdate window;
    frmUpdate = &window;
    window.show();
    return QApplication::exec();
}
