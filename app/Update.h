// TfrmUpdate: the program's one window, with its controls, the settings file and activity log it
// owns, and the handlers of its buttons. The flows reach it through WindowHost.
#pragma once

#include "app/WindowSeams.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class ColorPanel;
class TIniFile;
class TSpeedButton;

class TfrmUpdate : public QWidget {
    Q_OBJECT
public:
    // The settings file and the activity log lie beside executablePath; tests point it elsewhere.
    explicit TfrmUpdate(WindowSeams seams = WindowSeams::Real(),
                        const QString& executablePath = QCoreApplication::applicationFilePath(),
                        QWidget* parent = nullptr);
    ~TfrmUpdate() override;

    // Appends one numbered, time-stamped line to the activity log.
    void DoLog(const QString& text);
    // DoLog(prefix + text), the text written from its bytes piece by piece.
    void DoLogLatin1(const QString& prefix, QLatin1StringView text);

    void FormCreate();
    void FormShow();
    void FormClose();
    void btnCloseClick();
    void btnSendClick();
    void btnSearchClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The adapter through which the update run and the lookup reach the controls and files.
    friend class WindowHost;

    void CreateControls();
    void SetBusy(bool busy, bool success);
    bool PrepareUpdate();
    void StepProgress();
    void SetProgress(int position); // kept within the bar's range
    QDateTime UtcNow();
    QDateTime UtcToLocal(const QDateTime& utc);

    // The looks of SetBusy before and after its settings write, so a failed write can still leave
    // the window in a look the user can work from.
    void ShowControlsFor(bool busy);
    void ShowResult(bool success);
    void SetLabelText(QLabel* label, const QString& text);
    void ReportFailure(const QString& text);

    // The controls, in their design order; found by object name from outside.
    ColorPanel* pnlTop = nullptr;
    QLabel* imgSend = nullptr;
    QLabel* lblSend = nullptr;
    TSpeedButton* btnSend = nullptr;
    TSpeedButton* btnClose = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edIP = nullptr;
    QProgressBar* pb = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lblServerTime = nullptr;
    TSpeedButton* btnSearch = nullptr;
    QLineEdit* edSerial = nullptr;
    QLabel* Label2 = nullptr;

    WindowSeams m_seams;
    QString m_executablePath;
    qint64 il = 0; // the number of this window's last log line
    std::unique_ptr<TIniFile> ini;
    std::unique_ptr<TIniFile> log;
    // A handler is under way (an update run or a lookup): the window refuses to close meanwhile,
    // since both still use the files the close would release.
    int m_handlersRunning = 0;
    bool m_shown = false;
};

// The one window of the program.
extern TfrmUpdate* frmUpdate;
