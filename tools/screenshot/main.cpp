// velora-screenshot: saves a picture of one X window (or the whole screen) as PNG, for the README
// picture and for the end-to-end test's record of a failure. Works on any X display, Xvfb included.
//   velora-screenshot OUTPUT.png [WINDOW-ID]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char* argv[]) {
    // The picture is taken from the X server, so the X platform is needed whatever the caller set.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        err << "usage: velora-screenshot OUTPUT.png [WINDOW-ID]\n";
        return 2;
    }
    WId window = 0;
    if (arguments.size() == 3) {
        bool ok = false;
        window = static_cast<WId>(arguments[2].toULongLong(&ok, 0));
        if (!ok) {
            err << "velora-screenshot: not a window id: " << arguments[2] << '\n';
            return 2;
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap picture = screen ? screen->grabWindow(window) : QPixmap();
    if (picture.isNull()) {
        err << "velora-screenshot: could not grab the " << (window ? "window" : "screen") << '\n';
        return 1;
    }
    if (!picture.save(arguments[1], "PNG")) {
        err << "velora-screenshot: could not write " << arguments[1] << '\n';
        return 1;
    }
    return 0;
}
