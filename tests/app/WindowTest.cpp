// The main window under the offscreen platform: layout, start-up, looks, activity log, closing.
#include "WindowControls.h"
#include "WindowRecorder.h"
#include "app/ColorPanel.h"
#include "app/RealSeams.h"
#include "app/SpeedButton.h"
#include "app/Update.h"
#include "app/WindowHost.h"
#include "loopback/Addresses.h"
#include "platform/RegionalSettings.h"
#include "settings/IniFile.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

// Builds the window with recorded seams and checks its layout, its files, its locked and unlocked
// looks and the painting of its bar, then shows the real message boxes on their own. init() gives
// each test a new folder and a cleared recorder. A test writes the files it needs before it calls
// NewWindow(), because the constructor already reads the settings and erases the log. A click
// returns when its run has ended, so the busy state is checked from m_rec.onBox. Files are
// compared as raw bytes, and a missing one reads as empty.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. If the file cannot be opened, the test is marked as failed, but only
// this helper returns and the caller goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The filter sees the widget's events before the widget does. Qt removes it when this object
    // is destroyed, so the counter may go before the widget.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        // False passes the event on. With true the widget would never paint, and the counter would
        // disturb what it measures.
        return false;
    }
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The windows keep pointers to this recorder, so it is a member that outlives them. Callbacks
    // meant for the construction of a window have to be set before NewWindow().
    WindowRecorder m_rec;

    QString ExePath() const { return m_dir->filePath(QStringLiteral("VeloraUpdater")); }
    QString CfgPath() const { return ExePath() + QStringLiteral(".cfg"); }
    QString LogPath() const { return ExePath() + QStringLiteral(".log"); }

    // An empty path means the usual one inside the test's folder. Construction can already show a
    // box, as when the log cannot be erased, so the recorder may hold entries before the test does
    // anything.
    std::unique_ptr<TfrmUpdate> NewWindow(const QString& exePath = {}) {
        auto w = std::make_unique<TfrmUpdate>(m_rec.Seams(), exePath.isEmpty() ? ExePath() : exePath);
        w->show();
        return w;
    }

    // One row of the table of looks.
    struct Look {
        // Filled by position in the tests, so the order of these flags is part of their meaning:
        // {true, true, true, true, true, false, ...} is an idle window with the bar hidden.
        bool serialEnabled, ipEnabled, sendVisible, sendEnabled, closeEnabled, pbVisible;
        QString status;
    };
    // Needs a shown window, as isVisible() also depends on the parents. A failed comparison leaves
    // this helper but not the calling test or callback.
    static void CheckLook(TfrmUpdate& w, const Look& look) {
        const WindowControls c(w);
        QCOMPARE(c.edSerial->isEnabled(), look.serialEnabled);
        QCOMPARE(c.edIP->isEnabled(), look.ipEnabled);
        QCOMPARE(c.btnSend->isVisible(), look.sendVisible);
        QCOMPARE(c.btnSend->isEnabled(), look.sendEnabled);
        QCOMPARE(c.btnClose->isEnabled(), look.closeEnabled);
        QCOMPARE(c.pb->isVisible(), look.pbVisible);
        QVERIFY(c.lblProgress->isVisible());
        QCOMPARE(c.lblProgress->text(), look.status);
        // The lookup button is never touched by the looks.
        QVERIFY(c.btnSearch->isVisible());
        QVERIFY(c.btnSearch->isEnabled());
    }

private slots:
    void init() {
        // Assigning a new folder deletes the one of the test before, with its settings and log.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_rec = WindowRecorder();
        // An installed copy's files go to the user's folders: never the real ones of whoever tests.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("config"))));
        // Set again for each test, because the test with the unwritable folders points both
        // variables at a file.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("data"))));
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QVariant>("tag");
        const QString w = QStringLiteral("frmUpdate"), top = QStringLiteral("pnlTop");
        // An empty QVariant equals what property() returns for a name that was never set, so these
        // rows demand that the control has no tag at all.
        const QVariant none;
        QTest::newRow("pnlTop") << "pnlTop" << w << QRect(0, 0, 423, 65) << "" << 13 << false << none;
        QTest::newRow("imgSend") << "imgSend" << top << QRect(0, 0, 58, 65) << "" << 13 << false << none;
        // A stand-in for Arial Black takes the heaviest weight to look like it.
        QTest::newRow("lblSend") << "lblSend" << top << QRect(73, 8, 164, 30) << "VeloraUpdater" << 21
                                 << !QFontDatabase::hasFamily("Arial Black") << QVariant(6);
        QTest::newRow("Label2") << "Label2" << w << QRect(17, 91, 80, 18) << "Velora-Serial:" << 15 << false
                                << QVariant(41);
        QTest::newRow("edSerial") << "edSerial" << w << QRect(152, 88, 186, 26) << "" << 15 << false << none;
        QTest::newRow("Label1") << "Label1" << w << QRect(17, 131, 117, 18) << "Velora-IP-address:" << 15
                                << false << QVariant(41);
        QTest::newRow("edIP") << "edIP" << w << QRect(152, 128, 186, 26) << "" << 15 << false << none;
        // The bottom row, the bar and this button share one right edge: 344 + 65, 16 + 393 and 211
        // + 198 all give 409.
        QTest::newRow("btnSearch") << "btnSearch" << w << QRect(344, 128, 65, 26) << "" << 13 << false
                                   << QVariant(42);
        QTest::newRow("pb") << "pb" << w << QRect(16, 204, 393, 17) << "" << 13 << false << none;
        QTest::newRow("btnSend") << "btnSend" << w << QRect(14, 227, 191, 49) << "Prepare Update" << 13
                                 << false << QVariant(49);
        QTest::newRow("btnClose") << "btnClose" << w << QRect(211, 227, 198, 49) << "Cancel" << 13 << false
                                  << QVariant(50);
    }

    void layout() {
        QFETCH(QString, name);
        auto w = NewWindow();
        auto* c = w->findChild<QWidget*>(name);
        // Without this check a misspelt name would crash on the next line instead of failing its
        // row.
        QVERIFY2(c, qPrintable(name));
        QFETCH(QString, parentName);
        QCOMPARE(c->parentWidget()->objectName(), parentName);
        QFETCH(QRect, geometry);
        auto* label = qobject_cast<QLabel*>(c);
        // Applies to labels with text. The picture label has none and goes to the exact comparison
        // below.
        if (label && !label->text().isEmpty()) {
            // Labels size themselves to their text, so the design size holds for the design font
            // only; whatever font stands in, the whole text shows and overlaps no other control.
            QCOMPARE(c->pos(), geometry.topLeft());
            QVERIFY(c->width() >= label->fontMetrics().horizontalAdvance(label->text()));
            // Compares children of one parent only, because their rectangles share the same
            // origin. Hidden siblings are left out, as they cannot cover anything.
            for (QWidget* sibling : c->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (sibling != c && sibling->isVisible())
                    QVERIFY2(!c->geometry().intersects(sibling->geometry()),
                             qPrintable(sibling->objectName()));
        } else {
            QCOMPARE(c->geometry(), geometry);
        }
        // Stays empty for kinds without a text of their own, such as the panel and the bar, and
        // their rows expect an empty text.
        QString text;
        if (auto* l = qobject_cast<QLabel*>(c))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(c))
            text = e->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(c))
            text = b->text();
        QTEST(text, "text");
        // Would be -1 for a font sized in points, so the row also demands a size set in pixels.
        QTEST(c->font().pixelSize(), "pixelSize");
        QTEST(c->font().bold(), "bold");
        QTEST(c->property("tag"), "tag");
    }

    void windowFrame() {
        auto w = NewWindow();
        const WindowControls c(*w);
        QCOMPARE(w->windowTitle(), QStringLiteral("VeloraUpdater V1.1"));
        QCOMPARE(w->size(), QSize(423, 285));
        // Equal minimum and maximum sizes keep the user from resizing the window, which suits a
        // layout of fixed positions.
        QCOMPARE(w->minimumSize(), QSize(423, 285));
        QCOMPARE(w->maximumSize(), QSize(423, 285));
        const Qt::WindowFlags flags = w->windowFlags();
        // This flag switches off the default set of title bar buttons, so that only the hints
        // asked for remain: a title, and none of the four checked below.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        for (Qt::WindowType absent : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
            QVERIFY(!(flags & absent));
        QVERIFY(!w->windowIcon().isNull());
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
        // family() returns the name that was asked for and not the font found for it, so this
        // holds on a machine without Tahoma.
        QCOMPARE(w->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(c.lblSend->font().family(), QStringLiteral("Arial Black"));
        QCOMPARE(c.lblSend->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(c.lblServerTime->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(c.lblProgress->font().pixelSize(), 13);
        QVERIFY(c.lblProgress->font().bold());
        QCOMPARE(c.lblServerTime->font().pixelSize(), 11);
        QCOMPARE(c.pb->minimum(), 0);
        // The maximum of 8 belongs to the first part of a run. The wait replaces it with 190
        // later.
        QCOMPARE(c.pb->maximum(), 8);
        QCOMPARE(c.imgSend->pixmap().size(), QSize(32, 32));
        for (TSpeedButton* b : {c.btnSend, c.btnClose, c.btnSearch})
            QCOMPARE(b->Glyph().size(), QSize(24, 24));
        // Centred on the screen.
        const QRect screen = w->screen()->availableGeometry();
        // The 2 px allow for rounding, since the centre of an odd width such as 423 does not fall
        // on a whole pixel.
        QVERIFY(qAbs(w->frameGeometry().center().x() - screen.center().x()) <= 2);
        QVERIFY(qAbs(w->frameGeometry().center().y() - screen.center().y()) <= 2);
    }

    void bannerPaintedUnderEveryStyle_data() {
        QTest::addColumn<QString>("style");
        for (const QString& key : QStyleFactory::keys())
            QTest::newRow(qPrintable(key)) << key;
    }

    void bannerPaintedUnderEveryStyle() {
        QFETCH(QString, style);
        // The application takes over the style object and keeps it, so later tests run under the
        // last style set unless they choose another.
        QApplication::setStyle(QStyleFactory::create(style));
        // A style sheet that turns widgets green is the hardest case: the banner shows its own
        // colour only if the panel paints it itself.
        qApp->setStyleSheet(QStringLiteral("QWidget { background: #00ff00; }"));
        auto w = NewWindow();
        const WindowControls c(*w);
        const QImage banner = c.pnlTop->grab().toImage();
        // Taken back before the comparisons, because a failing one returns at once and would leave
        // the green sheet to the tests that follow.
        qApp->setStyleSheet(QString());
        // Both points lie clear of the picture, which ends at x = 58, and of the title, designed
        // for 73 to 237.
        QCOMPARE(banner.pixelColor(400, 60), QColor(244, 111, 49));
        QCOMPARE(banner.pixelColor(300, 3), QColor(244, 111, 49));
    }

    // What assistive technology reads, through Qt's real accessibility interfaces.
    void accessibleTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("spokenName");
        QTest::addColumn<QString>("descriptionStart");
        // The button shows a picture and no text, so a screen reader depends on a name set for it.
        // The description is the start of its tooltip.
        QTest::newRow("picture-only button") << "btnSearch"
                                             << "Look up the IP-address by the serial"
                                             << "Wenn der openHAB-Server";
        // The spoken name of a field is its label's text without the colon, whereas the label
        // itself keeps it.
        QTest::newRow("serial field") << "edSerial"
                                      << "Velora-Serial"
                                      << "";
        QTest::newRow("address field") << "edIP"
                                       << "Velora-IP-address"
                                       << "";
        QTest::newRow("send button") << "btnSend"
                                     << "Prepare Update"
                                     << "";
        QTest::newRow("close button") << "btnClose"
                                      << "Cancel"
                                      << "";
        QTest::newRow("progress bar") << "pb"
                                      << "Progress"
                                      << "";
        QTest::newRow("banner picture") << "imgSend"
                                        << "VeloraUpdater"
                                        << "";
        QTest::newRow("label") << "Label1"
                               << "Velora-IP-address:"
                               << "";
    }

    void accessibleTexts() {
        QFETCH(QString, name);
        auto w = NewWindow();
        // Gives null for a control that was not found, which the next line turns into a plain
        // failure.
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(w->findChild<QWidget*>(name));
        QVERIFY(control);
        QTEST(control->text(QAccessible::Name), "spokenName");
        QFETCH(QString, descriptionStart);
        const QString description = control->text(QAccessible::Description);
        // An empty expectation demands an empty description; otherwise only the beginning has to
        // match.
        QVERIFY2(descriptionStart.isEmpty() ? description.isEmpty()
                                            : description.startsWith(descriptionStart),
                 qPrintable(description));
    }

    // The window shows without libcurl and the libraries it brings: they load with the first GET.
    void libcurlWaitsForTheFirstDownload() {
#ifdef Q_OS_LINUX
        auto w = NewWindow();
        // Linux lists here the libraries mapped into this very process. One loaded by an earlier
        // test could still be in the list, so tests that download must not be declared ahead of
        // this one.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("libcurl"));
#else
        QSKIP("libcurl is linked in on this platform");
#endif
    }

    void startState() {
        auto w = NewWindow();
        const WindowControls c(*w);
        // Idle look with an empty status: fields and buttons are usable, and the bar stays hidden
        // until a run starts.
        CheckLook(*w, {true, true, true, true, true, false, QString()});
        QCOMPARE(c.btnClose->text(), QStringLiteral("Cancel"));
        QCOMPARE(c.lblServerTime->text(), QString());
        QCOMPARE(c.lblServerTime->toolTip(), QString());
        QVERIFY(c.btnSearch->toolTip().startsWith(QStringLiteral("Wenn der openHAB-Server")));
    }

    void startWithAndWithoutSettings_data() {
        QTest::addColumn<QByteArray>("cfg");
        QTest::addColumn<QString>("serial");
        QTest::newRow("no file") << QByteArray() << QString();
        // The file holds an address as well, so that the check of the empty address field below
        // has something to catch.
        QTest::newRow("serial and address")
            << QByteArray("[CFG]\r\nSERIAL=A1234\r\nIP=192.168.1.20\r\n") << QStringLiteral("A1234");
        // Section and key are found whatever the case of their letters.
        QTest::newRow("other letter case") << QByteArray("[cfg]\r\nserial=B77\r\n") << QStringLiteral("B77");
    }

    void startWithAndWithoutSettings() {
        QFETCH(QByteArray, cfg);
        // An empty column stands for no file at all, and the test then also checks that starting
        // the window does not create one.
        if (!cfg.isEmpty())
            WriteFile(CfgPath(), cfg);
        auto w = NewWindow();
        const WindowControls c(*w);
        QTEST(c.edSerial->text(), "serial");
        QCOMPARE(c.edIP->text(), QString()); // the address is never taken from the file
        QCOMPARE(QFile::exists(CfgPath()), !cfg.isEmpty());
        // Compares the bytes, so a rewrite with the same values but another order or other line
        // ends would be noticed too.
        QCOMPARE(ReadFile(CfgPath()), cfg); // starting writes nothing
        QVERIFY(m_rec.boxes.isEmpty());
    }

    void focusMovesOnlyBetweenTheEditFields() {
        auto w = NewWindow();
        const WindowControls c(*w);
        // Keyboard focus exists only in an active window, so the test waits for that before it
        // sends keys.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        c.edSerial->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), c.edSerial);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Two Tabs lead from the serial field to the address field and back, so there is no third
        // stop. Backtab from the first field wraps round to the second.
        QCOMPARE(QApplication::focusWidget(), c.edIP);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), c.edSerial);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), c.edIP);
        for (TSpeedButton* b : {c.btnSend, c.btnClose, c.btnSearch})
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        QCOMPARE(c.pb->focusPolicy(), Qt::NoFocus);
        QCOMPARE(c.pnlTop->focusPolicy(), Qt::NoFocus);
        // Enter and Escape start nothing: no default or cancel button.
        QTest::keyClick(c.edIP, Qt::Key_Return);
        QTest::keyClick(c.edIP, Qt::Key_Escape);
        QVERIFY(w->isVisible());
        QVERIFY(m_rec.boxes.isEmpty());
        // A run stores the address as soon as it starts, even an empty one, so the missing file
        // proves that neither key began one.
        QVERIFY(!QFile::exists(CfgPath()));
    }

    void closeButtonClosesTheWindow() {
        WriteFile(CfgPath(), "[CFG]\r\nSERIAL=S-1\r\n");
        auto w = NewWindow();
        const WindowControls c(*w);
        QTest::mouseClick(c.btnClose, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        // Closing releases the files without writing to them.
        QCOMPARE(ReadFile(CfgPath()), QByteArray("[CFG]\r\nSERIAL=S-1\r\n"));
        // Erasing the log at start must not leave an empty file behind when there was none.
        QVERIFY(!QFile::exists(LogPath()));
    }

    // The looks a failing run passes through, and the address stored at every switch (an empty one
    // too). The success look is checked after a real run (UpdateRunTest).
    void looks() {
        const QString nobody = QString::fromLatin1(Loopback::RunNoDevice); // nothing listens there
        auto w = NewWindow();
        const WindowControls c(*w);
        c.edIP->setText(nobody);
        int boxes = 0;
        // Runs while the failing run has its box open. A failed check in here cannot end the test,
        // and the counter shows that the callback was reached at all.
        m_rec.onBox = [&](const WindowRecorder::Box&) {
            ++boxes;
            CheckLook(*w,
                      {false, false, true, false, false, true, QStringLiteral("Connecting to Velora...")});
            // The address is already in the file at this point: it is stored on the switch to
            // busy, before the connection is tried.
            QCOMPARE(TIniFile(CfgPath()).ReadString("CFG", "IP", {}), nobody);
        };
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        QCOMPARE(boxes, 1);
        CheckLook(*w, {true, true, true, true, true, false, QStringLiteral("Error on preparing update!")});
        QCOMPARE(TIniFile(CfgPath()).ReadString("CFG", "IP", {}), nobody);

        // A new run keeps the old texts until it sets its own; the empty address sets none.
        c.edIP->setText(QString());
        // Replaces the first callback, whose expected texts no longer fit. The status from the
        // last run is still shown, since a run with an empty address stops before it sets one.
        m_rec.onBox = [&](const WindowRecorder::Box&) {
            ++boxes;
            CheckLook(*w,
                      {false, false, true, false, false, true, QStringLiteral("Error on preparing update!")});
            // Looks at the raw bytes, because ReadString() with an empty default gives the same
            // answer for an empty value and for a missing key.
            QVERIFY(ReadFile(CfgPath()).contains("IP=\r\n"));
        };
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        QCOMPARE(boxes, 2);
        CheckLook(*w, {true, true, true, true, true, false, QStringLiteral("Error on preparing update!")});
        QVERIFY(ReadFile(CfgPath()).contains("IP=\r\n"));
    }

    // The bar as the run moves it, through the window's adapter.
    void progressKeepsWithinItsMaximum() {
        auto w = NewWindow();
        const WindowControls c(*w);
        WindowHost host(*w);
        // The maximum has to come before the position: the bar starts with a maximum of 8, and a
        // QProgressBar ignores a value beyond its range, so 189 would be lost.
        host.SetProgressMaximum(190);
        host.SetProgressPosition(189);
        host.StepProgress();
        QCOMPARE(c.pb->value(), 190);
        // A step on the full bar must leave it at 190, which the wait relies on if it steps once
        // too often.
        host.StepProgress();
        QCOMPARE(c.pb->value(), 190);
        host.SetProgressPosition(500);
        QCOMPARE(c.pb->value(), 190);
        QCOMPARE(host.ProgressMaximum(), 190);
    }

    // The wait's one-second steps are each smaller than a chunk of any style: every step that
    // changes the value must still be painted at its own pump, not several steps later.
    void everyStepIsPaintedAtItsPump_data() {
        QTest::addColumn<QString>("style");
        for (const QString& key : QStyleFactory::keys())
            QTest::newRow(qPrintable(key)) << key;
    }

    void everyStepIsPaintedAtItsPump() {
        QFETCH(QString, style);
        // Set before the window is built, so that its bar is created under the style being tested.
        QApplication::setStyle(QStyleFactory::create(style));
        auto w = NewWindow();
        const WindowControls c(*w);
        WindowHost host(*w);
        // The bar is hidden outside a run, and a hidden widget gets no paint events.
        c.pb->show();
        // Until the window system has exposed the window, updates lead to no painting and the
        // counts would stay at 0.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        PaintCounter paints(c.pb);
        host.SetProgressPosition(0);
        host.SetProgressMaximum(190);
        // Works off the paints still waiting from showing the window and setting the range, so
        // that they are not credited to the first step.
        host.Pump();
        // No pump follows the steps in this loop, so StepProgress() has to bring the painting
        // about by itself. With 393 px for 190 steps, one step moves the bar by about 2 px, less
        // than the blocks some styles draw.
        for (int step = 1; step <= 191; ++step) {
            // Taken anew for each step, so a late paint from one step cannot stand in for several
            // others.
            const int before = paints.count;
            host.StepProgress();
            QCOMPARE(c.pb->value(), qMin(step, 190));
            // The 191st step leaves the full bar as it was; nothing new to paint.
            if (step <= 190)
                QVERIFY2(paints.count > before, qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    void emptyAddressRefusesTheRun() {
        auto w = NewWindow();
        const WindowControls c(*w);
        QList<bool> closedDuringRun;
        m_rec.onBox = [&](const WindowRecorder::Box&) {
            // The busy look while the box is open, and the window refuses to close.
            CheckLook(*w, {false, false, true, false, false, true, QString()});
            // close() returns false when the window rejects the request. The answer is kept in a
            // list, which also shows that the box came exactly once.
            closedDuringRun << w->close();
        };
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        QCOMPARE(m_rec.boxes.size(), 1);
        QCOMPARE(m_rec.boxes[0].kind, MessageKind::Error);
        QCOMPARE(m_rec.boxes[0].text, QStringLiteral("Please enter IP-address of your Velora"));
        QCOMPARE(closedDuringRun, QList<bool>{false});
        QVERIFY(w->isVisible());
        CheckLook(*w, {true, true, true, true, true, false, QStringLiteral("Error on preparing update!")});
        // The whole file: a refused run stores the empty address and nothing else, not even the
        // serial.
        QCOMPARE(ReadFile(CfgPath()), QByteArray("[CFG]\r\nIP=\r\n"));
        QVERIFY(!QFile::exists(LogPath())); // nothing logged
    }

    void activityLog() {
        // Two sections, so the test can tell erasing the log's own section from deleting the file.
        // The entry with number 7 leaves a gap that the erasing must cope with.
        WriteFile(LogPath(), "[LOG]\r\n1=old line\r\n7=older line\r\n[OTHER]\r\nkeep=1\r\n");
        auto w = NewWindow();
        const WindowControls c(*w);
        QCOMPARE(TIniFile(LogPath()).ReadString("LOG", "1", {}), QString()); // erased at creation
        QCOMPARE(TIniFile(LogPath()).ReadString("OTHER", "keep", {}), QStringLiteral("1"));

        const QString longText(5000, u'x');
        // The stamps show whole seconds and the clock may tick between the calls, so the time is
        // taken on both sides and the first entry has to match one of them.
        const QDateTime before = QDateTime::currentDateTime();
        w->DoLog(QStringLiteral("Verbinde zum Velora 192.168.1.20"));
        w->DoLog(longText);
        w->DoLog(QStringLiteral("Gelesene Daten vom cloudserver: QUJD\r\nREVG\r\n"));
        const QDateTime after = QDateTime::currentDateTime();

        const RegionalSettings regional = RegionalSettings::Current();
        const QStringList stamps{regional.FormatDateTime(before), regional.FormatDateTime(after)};
        TIniFile log(LogPath());
        const QString first = log.ReadString("LOG", "1", {});
        QVERIFY2(stamps.contains(first.section(QStringLiteral(": "), 0, 0)), qPrintable(first));
        QVERIFY(first.endsWith(QStringLiteral(": Verbinde zum Velora 192.168.1.20")));
        // Would match a stamp ending like "12:00:00.123:", with a point or a comma before the
        // three digits.
        QVERIFY(!first.contains(QRegularExpression(QStringLiteral("\\d[.,]\\d{3}:")))); // no milliseconds
        // Long texts whole (the settings layer cuts reads, not writes).
        QVERIFY(ReadFile(LogPath()).contains(": " + longText.toLatin1() + "\r\n"));
        // Line breaks stay inside the one key.
        const QByteArray bytes = ReadFile(LogPath());
        QVERIFY(bytes.contains("3="));
        QVERIFY(!bytes.contains("\r\nREVG"));
        // Two section headers, the kept key of the other section and three new entries make 6
        // lines. A break that slipped through from the third text, or a leftover of the old
        // entries, would raise the count.
        QCOMPARE(bytes.count("\r\n"), 6);
    }

    // An installed copy (its folder is missing, so nobody can write there) whose user folders cannot
    // be made either: a file stands where they would go.
    void unwritableFolderIsReportedAndTheWindowStaysUsable() {
#ifdef _WIN32
        QSKIP("Windows takes the user's folders from its known folders, which a test cannot point at a file");
#endif
        // The folder of this path is never created, so nothing can be written beside the program
        // and the window has to turn to the user's folders.
        const QString exe = m_dir->filePath(QStringLiteral("missing/VeloraUpdater"));
        // No folder can be made below a plain file. This fails for an administrator too, unlike a
        // folder with its write rights removed.
        WriteFile(m_dir->filePath(QStringLiteral("blocker")), "");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("blocker/config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("blocker/data"))));
        const QString cfg = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                            QStringLiteral("/VeloraUpdater.cfg");
        // Makes sure that Qt took up the changed variable before the window tries to write, so the
        // test cannot end up in the real user folder.
        QVERIFY(cfg.startsWith(m_dir->filePath(QStringLiteral("blocker/config/"))));
        auto w = NewWindow(exe);
        const WindowControls c(*w);
        QVERIFY(m_rec.boxes.isEmpty()); // erasing a missing log writes nothing
        c.edIP->setText(QString::fromLatin1(Loopback::RunNoDevice));
        // The run wants to store the address first, and that write fails. The first box is
        // therefore the report about the settings file and not one about the connection.
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        QVERIFY(!m_rec.boxes.isEmpty());
        QCOMPARE(m_rec.boxes[0].errorReport, true);
        QCOMPARE(m_rec.boxes[0].text,
                 QStringLiteral("In %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(cfg)));
        CheckLook(*w, {true, true, true, true, true, false, QStringLiteral("Error on preparing update!")});
        // The failure arose while the window was switching to busy, so this checks that it did not
        // stay locked.
        QVERIFY(w->close());
    }

    void failedLogEraseStillOpensTheWindow() {
        WriteFile(CfgPath(), "[CFG]\r\nSERIAL=S-1\r\n");
        QVERIFY(QDir(m_dir->path())
                    .mkdir(QStringLiteral("VeloraUpdater.log"))); // a folder cannot be written as a file
        auto w = NewWindow();
        const WindowControls c(*w);
        // The box is already there after construction, without a click: it comes from erasing the
        // log.
        QCOMPARE(m_rec.boxes.size(), 1);
        QVERIFY(m_rec.boxes[0].errorReport);
        QCOMPARE(
            m_rec.boxes[0].text,
            QStringLiteral("In %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(LogPath())));
        // The failed erase must not keep the constructor from loading the settings, so the serial
        // still appears.
        QCOMPARE(c.edSerial->text(), QStringLiteral("S-1"));
        QVERIFY(w->isVisible());
    }

    // The one test with real message boxes: title, icon, text and the single OK button.
    void realMessageBoxes_data() {
        // A kind of -1 stands for the error report, which has a method of its own and no value in
        // MessageKind.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shownText");
        const QString noConnection = "No connection to Velora!";
        QTest::newRow("error") << int(MessageKind::Error) << "Fehler" << int(QMessageBox::Critical)
                               << noConnection << noConnection;
        QTest::newRow("information") << int(MessageKind::Information) << "Informationen"
                                     << int(QMessageBox::Information) << noConnection << noConnection;
        // The report puts a full stop behind the text it is given, which is why the shown text
        // differs from the one passed in.
        QTest::newRow("error report") << -1 << "VeloraUpdater" << int(QMessageBox::Critical) << noConnection
                                      << "No connection to Velora!.";
        // A lookup reply: its markup shows as typed, no heading, link or picture.
        const QString markup = "IP-address found: <h1 style=\"color:red\">Update</h1>"
                               "<a href=\"smb://10.0.0.1/s\">x</a><img src=\"/etc/hostname\">";
        QTest::newRow("markup shows as typed") << int(MessageKind::Information) << "Informationen"
                                               << int(QMessageBox::Information) << markup << markup;
        // Long enough to wrap, which makes Qt resize the box once it is shown.
        const QString pageOpens =
            "Your internet-browser will be opened now and displays the Velora-update-page. "
            "Please follow the instructions on this page to continue the update.";
        QTest::newRow("long text") << int(MessageKind::Information) << "Informationen"
                                   << int(QMessageBox::Information) << pageOpens << pageOpens;
    }

    void realMessageBoxes() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The error report is expected to carry the application's name as its title, and the test
        // program would otherwise have its own.
        QCoreApplication::setApplicationName(QStringLiteral("VeloraUpdater"));
        RealMessageBoxes boxes;
        QString title, boxText, spoken;
        int icon = -1;
        Qt::TextFormat format = Qt::AutoText;
        QList<QAbstractButton*> buttons;
        QPoint offCentre;
        // Showing a box blocks until it is closed, so the inspection is queued beforehand and runs
        // in the box's own event loop. What it finds is copied into the locals above for the
        // checks after the box has closed.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            // Centred on the screen as it stays, after Qt's own resizing once it is shown.
            QTest::qWait(100);
            offCentre = box->frameGeometry().center() - box->screen()->availableGeometry().center();
            title = box->windowTitle();
            boxText = box->text();
            icon = box->icon();
            format = box->textFormat();
            // The name Qt itself gives to the text label inside a QMessageBox; the check below
            // fails if it ever changes.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            // What the label shows, as a screen reader gets it: rich text would lose its tags here.
            spoken = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
            // Used for its size alone later on. The buttons belong to the box, so the pointers
            // must not be followed once it is gone.
            buttons = box->buttons();
            // Ends the box's event loop and lets the blocked call below return, so it has to be
            // the last step.
            box->button(QMessageBox::Ok)->click();
        });
        if (kind < 0)
            boxes.ShowErrorReport(nullptr, text);
        else
            boxes.Show(nullptr, MessageKind(kind), text);
        QTEST(title, "title");
        QTEST(icon, "icon");
        QTEST(boxText, "shownText");
        // Automatic format would recognise the tags in the markup row and render them. Plain text
        // is required for every kind of box.
        QCOMPARE(format, Qt::PlainText);
        QTEST(spoken, "shownText");
        QCOMPARE(buttons.size(), 1);
        // The distance is |x| + |y|: an offset of 1 px both ways passes, 2 px one way and 1 px the
        // other does not.
        QVERIFY2(
            offCentre.manhattanLength() <= 2,
            qPrintable(
                QStringLiteral("%1, %2 px off the screen's centre").arg(offCentre.x()).arg(offCentre.y())));
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
