#include "app/RealSeams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#ifdef _WIN32
// <windows.h> first: <shellapi.h> needs its types.
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

// Keeps a box centred on its screen: Qt lays a wrapped text out anew once the box is shown and
// resizes it then, which would leave a box centred for its first size off-centre.
class CentredOnScreen : public QObject {
public:
    using QObject::QObject;

    // move() places the frame, whose size is known once the box is shown.
    static void Centre(QWidget* box) {
        if (QScreen* screen = box->screen()) {
            const QRect frame = box->frameGeometry();
            box->move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
            Centre(static_cast<QWidget*>(watched));
        return false;
    }
};

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    // Texts carry outside input (the lookup service's reply): markup in them must show as typed,
    // never load a file, link elsewhere or forge a message.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Centred on the screen, not on the owner, whatever size it settles at.
    box.adjustSize();
    if (owner)
        box.setScreen(owner->screen());
    CentredOnScreen centring(&box);
    box.installEventFilter(&centring);
    CentredOnScreen::Centre(&box);
    box.exec();
}

} // namespace

void RealMessageBoxes::Show(QWidget* owner, MessageKind kind, const QString& text) {
    if (kind == MessageKind::Information)
        ShowBox(owner, QMessageBox::Information, QStringLiteral("Informationen"), text);
    else
        ShowBox(owner, QMessageBox::Critical, QStringLiteral("Fehler"), text);
}

void RealMessageBoxes::ShowErrorReport(QWidget* owner, const QString& text) {
    QString shown = text;
    if (!shown.endsWith(u'.'))
        shown += u'.';
    ShowBox(owner, QMessageBox::Critical, QGuiApplication::applicationDisplayName(), shown);
}

void ShellUrlOpener::Open(QWidget* owner, const QString& url) {
#ifdef _WIN32
    ShellExecuteW(owner ? reinterpret_cast<HWND>(owner->winId()) : nullptr, L"open",
                  reinterpret_cast<const wchar_t*>(url.utf16()), nullptr, nullptr, SW_SHOW);
#else
    Q_UNUSED(owner);
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
#endif
}

void PaintingSleeper::Sleep(int milliseconds) {
    // The window keeps repainting while it waits; clicks and keys stay queued until the caller's
    // next pump, as they would during a plain sleep.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QDateTime SystemUtcClock::UtcNow() {
    return QDateTime::currentDateTimeUtc();
}

WindowSeams WindowSeams::Real() {
    static RealMessageBoxes messages;
    static ShellUrlOpener urls;
    static PaintingSleeper sleeper;
    static SystemUtcClock clock;
    return {&messages, &urls, &sleeper, &clock, QString(), HttpOptions()};
}
