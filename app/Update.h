// TfrmUpdate: the program's one window, with its controls, the settings file and activity log it
// owns, and the handlers of its buttons.
#pragma once

#include "LookupHost.h"
#include "UpdateHost.h"
#include "WindowSeams.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QWidget>
#include <exception>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class TColorPanel;
class TIniFile;
class TSpeedButton;

class TfrmUpdate : public QWidget, private IUpdateHost, private ILookupHost {
    Q_OBJECT
public:
    // The settings file and the activity log lie beside executablePath; tests point it elsewhere.
    explicit TfrmUpdate(TWindowSeams seams = TWindowSeams::Real(),
                        const QString& executablePath = QCoreApplication::applicationFilePath(),
                        QWidget* parent = nullptr);
    ~TfrmUpdate() override;

    // Appends one numbered, time-stamped line to the activity log.
    void DoLog(const QString& text) override;

    // The controls, in their design order.
    TColorPanel* pnlTop = nullptr;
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
    friend class TWindowTest;

    void SetBusy(bool busy, bool success);
    bool PrepareUpdate();
    void StepProgress() override;
    QDateTime UtcNow() override;
    QDateTime UtcToLocal(const QDateTime& utc);

    // The looks of SetBusy before and after its settings write, so a failed write can still leave
    // the window in a look the user can work from.
    void ShowControlsFor(bool busy);
    void ShowResult(bool success);
    void SetLabelText(QLabel* label, const QString& text);
    void ReportFailure(const std::exception& failure);

    // IUpdateHost, for the update run's stages.
    QString Address() override;
    void SetStatus(const QString& text) override;
    int ProgressPosition() override;
    void SetProgressPosition(int position) override;
    int ProgressMaximum() override;
    void SetProgressMaximum(int maximum) override;
    void Pump() override;
    void ShowMessage(TMessageKind kind, const QString& text) override;
    QString ReadSetting(const QString& key) override;
    void OpenUrl(const QString& url) override;
    void Sleep(int milliseconds) override;
    void SetServerTime(const QString& caption, const QString& hint) override;
    void SetCloseCaption(const QString& caption) override;

    // ILookupHost, for the address lookup.
    QString Serial() override;
    void SetAddress(const QString& address) override;
    void WriteSetting(const QString& key, const QString& value) override;
    void ShowError(const QString& text) override;
    void ShowInformation(const QString& text) override;

    void CreateControls();

    TWindowSeams seams_;
    QString executablePath_;
    int il = 0;
    std::unique_ptr<TIniFile> ini;
    std::unique_ptr<TIniFile> log;
    // A handler is under way (an update run or a lookup): the window refuses to close meanwhile,
    // since both still use the files the close would release.
    int handlersRunning_ = 0;
    bool shown_ = false;
};

// The one window of the program.
extern TfrmUpdate* frmUpdate;
