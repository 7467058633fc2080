#include "app/Update.h"

#include "app/ColorPanel.h"
#include "app/Pictures.h"
#include "app/SpeedButton.h"
#include "app/WindowHost.h"
#include "platform/ExecutablePaths.h"
#include "platform/LocalTime.h"
#include "platform/RegionalSettings.h"
#include "platform/Text.h"
#include "platform/VeloraError.h"
#include "run/AddressLookup.h"
#include "run/UpdateRun.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <limits>

TfrmUpdate* frmUpdate = nullptr;

namespace {

// Counts a handler as under way for as long as it runs, however it ends.
class HandlerScope {
public:
    explicit HandlerScope(int& running) : m_running(running) { ++m_running; }
    ~HandlerScope() { --m_running; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    int& m_running;
};

const QString kLog = QStringLiteral("LOG");

// The text of the failure being handled: ours say it for the user, any other (out of memory) by
// its name. Called only inside a catch block.
QString CurrentFailureText() {
    try {
        throw;
    } catch (const VeloraError& failure) {
        return failure.Message();
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    }
}

// Tahoma is the window's font. Where the system lacks it, Wine's metric-compatible copy (Debian's
// fonts-wine, not registered with fontconfig) keeps the labels at their design sizes.
void ProvideTahoma() {
    static const bool done = [] {
        if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
            for (const char* file :
                 {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        }
        return true;
    }();
    Q_UNUSED(done);
}

QFont Font(const QString& family, int pixelSize, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

// The design's tags, kept for anyone who inspects the controls; the program reads none of them.
void SetTag(QObject* object, int tag) {
    object->setProperty("tag", tag);
}

} // namespace

TfrmUpdate::TfrmUpdate(WindowSeams seams, const QString& executablePath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_seams(std::move(seams)),
      m_executablePath(executablePath) {
    setObjectName(QStringLiteral("frmUpdate"));
    CreateControls();
    try {
        FormCreate();
    } catch (const std::exception&) {
        // Whatever failed, the window still opens with what the creation got done.
        ReportFailure(CurrentFailureText());
    }
}

TfrmUpdate::~TfrmUpdate() {
    if (frmUpdate == this)
        frmUpdate = nullptr;
}

void TfrmUpdate::CreateControls() {
    ProvideTahoma();
    setWindowTitle(QStringLiteral("VeloraUpdater V1.1"));
    setWindowIcon(Pictures::ProgramIcon());
    setFixedSize(423, 285);
    setFont(Font(QStringLiteral("Tahoma"), 13));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    pnlTop = new ColorPanel(QColor(244, 111, 49), this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setGeometry(0, 0, 423, 65);
    pnlTop->setFocusPolicy(Qt::NoFocus);

    imgSend = new QLabel(pnlTop);
    imgSend->setObjectName(QStringLiteral("imgSend"));
    imgSend->setGeometry(0, 0, 58, 65);
    imgSend->setAlignment(Qt::AlignCenter);
    imgSend->setScaledContents(false);
    imgSend->setPixmap(Pictures::Picture(QStringLiteral("banner.png"), QSize(32, 32), devicePixelRatio()));

    lblSend = new QLabel(QStringLiteral("VeloraUpdater"), pnlTop);
    lblSend->setObjectName(QStringLiteral("lblSend"));
    lblSend->setGeometry(73, 8, 164, 30);
    QFont banner = Font(QStringLiteral("Arial Black"), 21);
    // Arial Black is a heavy face in its regular style; a stand-in family needs its heaviest weight
    // to look the same.
    if (!QFontDatabase::hasFamily(banner.family()))
        banner.setWeight(QFont::Black);
    lblSend->setFont(banner);
    SetTextColor(lblSend, Qt::white);
    SetTag(lblSend, 6);

    btnSend = new TSpeedButton(this);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setGeometry(14, 227, 191, 49);
    btnSend->setText(QStringLiteral("Prepare Update"));
    btnSend->SetGlyph(Pictures::Picture(QStringLiteral("send.png"), QSize(24, 24), devicePixelRatio()));
    SetTag(btnSend, 49);
    connect(btnSend, &TSpeedButton::clicked, this, &TfrmUpdate::btnSendClick);

    btnClose = new TSpeedButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(211, 227, 198, 49);
    btnClose->setText(QStringLiteral("Cancel"));
    btnClose->SetGlyph(Pictures::Picture(QStringLiteral("close.png"), QSize(24, 24), devicePixelRatio()));
    SetTag(btnClose, 50);
    connect(btnClose, &TSpeedButton::clicked, this, &TfrmUpdate::btnCloseClick);

    Label1 = new QLabel(QStringLiteral("Velora-IP-address:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(17, 131, 117, 18);
    Label1->setFont(Font(QStringLiteral("Tahoma"), 15));
    SetTag(Label1, 41);

    edIP = new QLineEdit(this);
    edIP->setObjectName(QStringLiteral("edIP"));
    edIP->setGeometry(152, 128, 186, 26);
    edIP->setFont(Font(QStringLiteral("Tahoma"), 15));
    edIP->setMaxLength(std::numeric_limits<int>::max());

    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setGeometry(16, 204, 393, 17);
    pb->setRange(0, 8);
    pb->setValue(0);
    pb->setTextVisible(false);
    pb->setFocusPolicy(Qt::NoFocus);
    pb->hide();

    lblProgress = new QLabel(this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setGeometry(16, 182, 4, 16);
    lblProgress->setFont(Font(QStringLiteral("Tahoma"), 13, true));

    lblServerTime = new QLabel(QStringLiteral("Server-Time:"), pnlTop);
    lblServerTime->setObjectName(QStringLiteral("lblServerTime"));
    lblServerTime->setGeometry(73, 44, 62, 13);
    lblServerTime->setFont(Font(QStringLiteral("Tahoma"), 11));
    SetTextColor(lblServerTime, Qt::white);

    btnSearch = new TSpeedButton(this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setGeometry(344, 128, 65, 26);
    btnSearch->SetGlyph(Pictures::Picture(QStringLiteral("search.png"), QSize(24, 24), devicePixelRatio()));
    btnSearch->setToolTip(
        QStringLiteral("Wenn der openHAB-Server eingeschaltet und im Internet ist, kann über "
                       "diese Funktion die IP-Adresse ermittelt werden"));
    SetTag(btnSearch, 42);
    connect(btnSearch, &TSpeedButton::clicked, this, &TfrmUpdate::btnSearchClick);

    edSerial = new QLineEdit(this);
    edSerial->setObjectName(QStringLiteral("edSerial"));
    edSerial->setGeometry(152, 88, 186, 26);
    edSerial->setFont(Font(QStringLiteral("Tahoma"), 15));
    edSerial->setMaxLength(std::numeric_limits<int>::max());

    Label2 = new QLabel(QStringLiteral("Velora-Serial:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(17, 91, 80, 18);
    Label2->setFont(Font(QStringLiteral("Tahoma"), 15));
    SetTag(Label2, 41);

    // Labels size themselves to their text, whatever font stands in for the design's.
    for (QLabel* label : {lblSend, Label1, Label2, lblServerTime})
        label->adjustSize();

    // The keyboard focus moves only between the two edit fields.
    for (QLabel* label : {imgSend, lblSend, Label1, lblProgress, lblServerTime, Label2})
        label->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::NoFocus);
    QWidget::setTabOrder(edSerial, edIP);
    edSerial->setFocus();

    // What a screen reader says of the controls that show no text of their own. Labels and the
    // captioned buttons speak their text; every control's tooltip serves as its description.
    imgSend->setAccessibleName(QStringLiteral("VeloraUpdater"));
    edSerial->setAccessibleName(QStringLiteral("Velora-Serial"));
    edIP->setAccessibleName(QStringLiteral("Velora-IP-address"));
    btnSearch->setAccessibleName(QStringLiteral("Look up the IP-address by the serial"));
    pb->setAccessibleName(QStringLiteral("Progress"));
}

void TfrmUpdate::FormCreate() {
    const FilePlaces places = PlaceFiles(m_executablePath);
    ini = std::make_unique<TIniFile>(places.settings, TIniFile::Options{places.defaults, places.installed});
    edSerial->setText(ini->ReadString(SettingsKeys::Section, SettingsKeys::Serial.name, QString()));
    // Shared: velora-fleet runs and other windows of this installation write the same log.
    log = std::make_unique<TIniFile>(places.log, TIniFile::Options{QString(), places.installed, true});
    log->EraseSection(kLog);
    il = 0;
}

void TfrmUpdate::FormShow() {
    SetLabelText(lblServerTime, QString());
    edIP->setEnabled(true);
    edSerial->setEnabled(true);
    pb->hide();
    btnSearch->show();
}

void TfrmUpdate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (!m_shown) {
        m_shown = true;
        if (QScreen* s = screen())
            move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    FormShow();
}

void TfrmUpdate::FormClose() {
    if (ini)
        ini.reset();
    if (log)
        log.reset();
}

void TfrmUpdate::closeEvent(QCloseEvent* event) {
    if (m_handlersRunning > 0) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TfrmUpdate::btnCloseClick() {
    close();
}

void TfrmUpdate::DoLog(const QString& text) {
    const QString stamp = RegionalSettings::Current().FormatDateTime(QDateTime::currentDateTime());
    // Texts from devices and servers may hold control characters; the log shows them, never runs them.
    il = log->AppendNumbered(kLog, il, {stamp, u": ", Text::VisibleControls(text)});
}

void TfrmUpdate::DoLogLatin1(const QString& prefix, QLatin1StringView text) {
    const QString stamp = RegionalSettings::Current().FormatDateTime(QDateTime::currentDateTime());
    // The same line as DoLog's: the escape goes character by character, so piece by piece too.
    il = log->AppendNumbered(kLog, il, {stamp, u": ", prefix, text}, Text::VisibleControls);
}

void TfrmUpdate::ShowControlsFor(bool busy) {
    lblProgress->show();
    pb->setVisible(busy);
    edIP->setEnabled(!busy);
    edSerial->setEnabled(!busy);
    btnSend->setEnabled(!busy);
    btnClose->setEnabled(!busy);
}

void TfrmUpdate::ShowResult(bool success) {
    if (success) {
        btnSend->hide();
        edIP->setEnabled(false);
        edSerial->setEnabled(false);
        SetLabelText(lblProgress, QStringLiteral("Update successfully prepared!"));
    } else {
        SetLabelText(lblProgress, QStringLiteral("Error on preparing update!"));
    }
}

void TfrmUpdate::SetBusy(bool busy, bool success) {
    ShowControlsFor(busy);
    ini->WriteString(SettingsKeys::Section, SettingsKeys::Ip.name, edIP->text());
    if (!busy)
        ShowResult(success);
}

void TfrmUpdate::btnSendClick() {
    const HandlerScope scope(m_handlersRunning);
    bool success = false;
    try {
        SetBusy(true, false);
        try {
            success = PrepareUpdate();
        } catch (const std::exception&) {
            // Any failure no stage caught (a log write outside the stages' scopes): the run ends
            // as failed instead of leaving the window busy with no way to close it.
            ReportFailure(CurrentFailureText());
            success = false;
        }
        SetBusy(false, success);
    } catch (const std::exception&) {
        // The address could not be stored (or anything else failed): report it and leave the
        // window in a look the user can go on from or close.
        ReportFailure(CurrentFailureText());
        ShowControlsFor(false);
        ShowResult(success);
    }
}

bool TfrmUpdate::PrepareUpdate() {
    WindowHost host(*this);
    return UpdateRun(host, m_seams.http).Execute();
}

void TfrmUpdate::btnSearchClick() {
    const HandlerScope scope(m_handlersRunning);
    WindowHost host(*this);
    AddressLookup::Run(host,
                       m_seams.lookupServiceBase.isEmpty() ? AddressLookup::DefaultServiceBase()
                                                           : m_seams.lookupServiceBase,
                       m_seams.http);
}

void TfrmUpdate::StepProgress() {
    SetProgress(pb->value() + 1);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TfrmUpdate::SetProgress(int position) {
    // QProgressBar ignores a value outside its range; the bar here keeps it at the nearest end.
    const int value = qBound(pb->minimum(), position, pb->maximum());
    if (value == pb->value())
        return;
    pb->setValue(value);
    // QProgressBar repaints only once a change fills a whole chunk of its style (several of the
    // wait's one-second steps); asked here, every step is painted at the next pump.
    pb->update();
}

QDateTime TfrmUpdate::UtcNow() {
    return m_seams.clock->UtcNow();
}

QDateTime TfrmUpdate::UtcToLocal(const QDateTime& utc) {
    return LocalTime::UtcToLocal(utc);
}

void TfrmUpdate::SetLabelText(QLabel* label, const QString& text) {
    // Labels size themselves to their text.
    label->setText(text);
    label->adjustSize();
}

void TfrmUpdate::ReportFailure(const QString& text) {
    m_seams.messages->ShowErrorReport(this, text);
}
