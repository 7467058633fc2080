#include "app/RealSeams.h"

#include <QApplication>
#include <QDesktopServices>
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

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    // Texts carry outside input (the lookup service's reply): markup in them must show as typed,
    // never load a file, link elsewhere or forge a message.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Centred on the screen, not on the owner.
    box.adjustSize();
    if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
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
