/*
 * Carries the flows' requests to one TfrmUpdate, whose private controls, files and seams it
 * reaches as a friend. It holds nothing but a reference, so the window must outlive it. Log lines
 * pass through RunAside, which waits for a worker thread and hands its exception back to the
 * caller; the other requests run directly on the calling thread.
 */
#include "app/WindowHost.h"

#include "app/SpeedButton.h"
#include "app/Update.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>

#include <exception>

QString WindowHost::Address() {
    return m_window.edIP->text();
}

void WindowHost::SetStatus(const QString& text) {
    m_window.SetLabelText(m_window.lblProgress, text);
}

void WindowHost::SetProgressPosition(int position) {
    m_window.SetProgress(position);
}

int WindowHost::ProgressMaximum() {
    return m_window.pb->maximum();
}

// A current value above the new maximum makes QProgressBar reset itself, not stop at the new end.
void WindowHost::SetProgressMaximum(int maximum) {
    m_window.pb->setMaximum(maximum);
}

void WindowHost::StepProgress() {
    m_window.StepProgress();
}

// Unlike RunAside, this delivers user input too, so clicks queued during long work reach their
// handlers here.
void WindowHost::Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WindowHost::RunAside(const std::function<void()>& work) {
    // The work runs on a thread of its own while this thread keeps the window painted; clicks and
    // keys stay queued, as they would while the work blocked this thread, so no handler runs in the
    // middle of another: the flow stays one sequence.
    std::exception_ptr failure;
    QEventLoop loop;
    // Capturing locals by reference works because wait() below outlasts the thread. An exception
    // leaving the thread function would end the program, hence the catch-all.
    QThread* worker = QThread::create([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Queued, so a worker that finishes before exec() starts still ends the loop; a direct quit()
    // would be lost then.
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished is emitted shortly before the thread really ends, and deleting a running QThread
    // aborts the program.
    worker->wait();
    delete worker;
    if (failure)
        std::rethrow_exception(failure);
}

void WindowHost::ShowMessage(MessageKind kind, const QString& text) {
    m_window.m_seams.messages->Show(&m_window, kind, text);
}

void WindowHost::DoLog(const QString& text) {
    // A line may carry the whole downloaded script: written aside like any other long work.
    RunAside([this, &text] { m_window.DoLog(text); });
}

// The view is copied, not its bytes: they must stay valid until RunAside returns.
void WindowHost::DoLogLatin1(const QString& prefix, QLatin1StringView text) {
    RunAside([this, &prefix, text] { m_window.DoLogLatin1(prefix, text); });
}

QString WindowHost::ReadSetting(const QString& key) {
    return m_window.ini->ReadString(SettingsKeys::Section, key, QString());
}

void WindowHost::OpenUrl(const QString& url) {
    m_window.m_seams.urls->Open(&m_window, url);
}

void WindowHost::Sleep(int milliseconds) {
    m_window.m_seams.sleeper->Sleep(milliseconds);
}

void WindowHost::SetServerTime(const QString& caption, const QString& hint) {
    m_window.SetLabelText(m_window.lblServerTime, caption);
    m_window.lblServerTime->setToolTip(hint);
}

void WindowHost::SetCloseCaption(const QString& caption) {
    m_window.btnClose->setText(caption);
}

QDateTime WindowHost::UtcNow() {
    return m_window.UtcNow();
}

QDateTime WindowHost::UtcToLocal(const QDateTime& utc) {
    return m_window.UtcToLocal(utc);
}

QString WindowHost::Serial() {
    return m_window.edSerial->text();
}

void WindowHost::SetAddress(const QString& address) {
    m_window.edIP->setText(address);
}

void WindowHost::WriteSetting(const QString& key, const QString& value) {
    m_window.ini->WriteString(SettingsKeys::Section, key, value);
}

// Shares ShowMessage with the update run, so both flows' boxes go through the same seam.
void WindowHost::ShowError(const QString& text) {
    ShowMessage(MessageKind::Error, text);
}

void WindowHost::ShowInformation(const QString& text) {
    ShowMessage(MessageKind::Information, text);
}
