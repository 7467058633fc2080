// velora-bench-plain: the program's window as a plain Qt window: the same widgets, geometry, fonts,
// pictures and texts as TfrmUpdate shows when it maps, and nothing else (no settings file, no
// activity log, no network, no timers). The fair yardstick for the program's start-up: what is left
// above it is the program's own doing. Keep it in step with TfrmUpdate::CreateControls.
#include "app/ColorPanel.h"
#include "app/Pictures.h"
#include "app/SpeedButton.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>

#include <limits>

namespace {

// Sizes are in pixels, not points, so the text keeps its size whatever DPI the screen reports and
// still fits the fixed geometries below.
QFont Font(const QString& family, int pixelSize, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Changes one role in a copy of the widget's palette and sets it back, so the other colours stay.
// WindowText is the role a QLabel draws its text with.
void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

// The window's controls as TfrmUpdate creates them, then as its first show leaves them.
void CreateControls(QWidget* window) {
    // Tahoma, or Wine's copy of it where the system lacks it, as the program provides it.
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        // Regular and bold are separate files, and lblProgress needs the bold one. A file that
        // cannot be loaded only makes addApplicationFont return -1; Qt then substitutes another
        // font.
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    window->setWindowTitle(QStringLiteral("VeloraBench plain window"));
    window->setWindowIcon(Pictures::ProgramIcon());
    // There is no layout: every control sits at fixed coordinates, so the size must not change.
    // The lower right button, for example, ends at 211 + 198 = 409 and 227 + 49 = 276, inside 423
    // x 285.
    window->setFixedSize(423, 285);
    // Set before the children exist; they inherit it unless they get a font of their own.
    window->setFont(Font(QStringLiteral("Tahoma"), 13));
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    const qreal ratio = window->devicePixelRatio();

    // Spans the window's full width. The picture and labels created with pnlTop as parent have
    // coordinates relative to it, not to the window.
    auto* pnlTop = new ColorPanel(QColor(244, 111, 49), window);
    pnlTop->setGeometry(0, 0, 423, 65);
    pnlTop->setFocusPolicy(Qt::NoFocus);

    auto* imgSend = new QLabel(pnlTop);
    imgSend->setGeometry(0, 0, 58, 65);
    imgSend->setAlignment(Qt::AlignCenter);
    // The picture keeps its own size and is centred: 32 pixels in a width of 58 leave 13 on each
    // side.
    imgSend->setScaledContents(false);
    imgSend->setPixmap(Pictures::Picture(QStringLiteral("banner.png"), QSize(32, 32), ratio));

    auto* lblSend = new QLabel(QStringLiteral("VeloraUpdater"), pnlTop);
    lblSend->setGeometry(73, 8, 164, 30);
    QFont banner = Font(QStringLiteral("Arial Black"), 21);
    // Without Arial Black the substitute would come out in normal weight, so the heavy weight is
    // asked for explicitly.
    if (!QFontDatabase::hasFamily(banner.family()))
        banner.setWeight(QFont::Black);
    lblSend->setFont(banner);
    SetTextColor(lblSend, Qt::white);

    auto* btnSend = new TSpeedButton(window);
    btnSend->setGeometry(14, 227, 191, 49);
    btnSend->setText(QStringLiteral("Prepare Update"));
    btnSend->SetGlyph(Pictures::Picture(QStringLiteral("send.png"), QSize(24, 24), ratio));

    auto* btnClose = new TSpeedButton(window);
    btnClose->setGeometry(211, 227, 198, 49);
    btnClose->setText(QStringLiteral("Cancel"));
    btnClose->SetGlyph(Pictures::Picture(QStringLiteral("close.png"), QSize(24, 24), ratio));

    auto* Label1 = new QLabel(QStringLiteral("Velora-IP-address:"), window);
    Label1->setGeometry(17, 131, 117, 18);
    Label1->setFont(Font(QStringLiteral("Tahoma"), 15));

    auto* edIP = new QLineEdit(window);
    edIP->setGeometry(152, 128, 186, 26);
    edIP->setFont(Font(QStringLiteral("Tahoma"), 15));
    // QLineEdit stops at 32767 characters by default; this lifts that limit in practice.
    edIP->setMaxLength(std::numeric_limits<int>::max());

    auto* pb = new QProgressBar(window);
    pb->setGeometry(16, 204, 393, 17);
    pb->setRange(0, 8);
    pb->setValue(0);
    pb->setTextVisible(false);
    pb->setFocusPolicy(Qt::NoFocus);
    // A child hidden explicitly stays hidden when its parent is shown, so the bar is created but
    // not painted.
    pb->hide();

    auto* lblProgress = new QLabel(window);
    // Has no text and is left out of the adjustSize loop below, so it keeps this 4 x 16 size.
    lblProgress->setGeometry(16, 182, 4, 16);
    lblProgress->setFont(Font(QStringLiteral("Tahoma"), 13, true));

    auto* lblServerTime = new QLabel(QStringLiteral("Server-Time:"), pnlTop);
    lblServerTime->setGeometry(73, 44, 62, 13);
    lblServerTime->setFont(Font(QStringLiteral("Tahoma"), 11));
    SetTextColor(lblServerTime, Qt::white);

    auto* btnSearch = new TSpeedButton(window);
    btnSearch->setGeometry(344, 128, 65, 26);
    btnSearch->SetGlyph(Pictures::Picture(QStringLiteral("search.png"), QSize(24, 24), ratio));
    btnSearch->setToolTip(
        QStringLiteral("Wenn der openHAB-Server eingeschaltet und im Internet ist, kann über "
                       "diese Funktion die IP-Adresse ermittelt werden"));

    auto* edSerial = new QLineEdit(window);
    edSerial->setGeometry(152, 88, 186, 26);
    edSerial->setFont(Font(QStringLiteral("Tahoma"), 15));
    edSerial->setMaxLength(std::numeric_limits<int>::max());

    auto* Label2 = new QLabel(QStringLiteral("Velora-Serial:"), window);
    Label2->setGeometry(17, 91, 80, 18);
    Label2->setFont(Font(QStringLiteral("Tahoma"), 15));

    // Needs the final text and font, so it runs after all the setFont calls. It replaces the
    // widths and heights given above by the size hints; only the positions remain.
    for (QLabel* label : {lblSend, Label1, Label2, lblServerTime})
        label->adjustSize();
    for (QLabel* label : {imgSend, lblSend, Label1, lblProgress, lblServerTime, Label2})
        label->setFocusPolicy(Qt::NoFocus);
    window->setFocusPolicy(Qt::NoFocus);
    // Tab order follows creation, and edIP was created first; this puts the serial before the
    // address.
    QWidget::setTabOrder(edSerial, edIP);
    // The window is not shown yet, so Qt remembers the choice and gives edSerial the focus once
    // the window becomes active.
    edSerial->setFocus();

    imgSend->setAccessibleName(QStringLiteral("VeloraUpdater"));
    edSerial->setAccessibleName(QStringLiteral("Velora-Serial"));
    edIP->setAccessibleName(QStringLiteral("Velora-IP-address"));
    btnSearch->setAccessibleName(QStringLiteral("Look up the IP-address by the serial"));
    pb->setAccessibleName(QStringLiteral("Progress"));

    // The program's first show clears the server time and centres the window on its screen.
    lblServerTime->setText(QString());
    // The label still has the width of "Server-Time:" from the loop above; this shrinks it to fit
    // the empty text.
    lblServerTime->adjustSize();
    // With an available area of 1920 x 1080 at the origin, the centre is (959, 539); less (211,
    // 142) the window lands at (748, 397). Without a screen it stays where the system puts it.
    if (QScreen* s = window->screen())
        window->move(s->availableGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
}

} // namespace

int main(int argc, char* argv[]) {
    // Must come before any widget, font or pixmap, all of which need the application object.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VeloraUpdater"));
    QApplication::setWindowIcon(Pictures::ProgramIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("com.velora.VeloraUpdater"));

    // CustomizeWindowHint drops the default decorations and WindowTitleHint brings back just the
    // title bar. The window lives on the stack, declared after app, so it is destroyed first and
    // takes its child controls with it.
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    CreateControls(&window);
    window.show();
    return QApplication::exec();
}
