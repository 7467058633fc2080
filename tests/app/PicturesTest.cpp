// The window's pictures at the screen's device pixel ratio (run scaled by 2 and unscaled), and the
// program icon in every size, in the window and in velora.ico.
#include "WindowRecorder.h"
#include "app/SpeedButton.h"
#include "app/Update.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <memory>

namespace {

// The program icon's sizes that every desktop and Windows ask for.
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The window's pictures: the control showing each, the file's name and the size it takes up.
struct Picture {
    const char* control;
    const char* name;
    QSize logicalSize;
};
const Picture kPictures[] = {{"btnSend", "send", {24, 24}},
                             {"btnClose", "close", {24, 24}},
                             {"btnSearch", "search", {24, 24}},
                             {"imgSend", "banner", {32, 32}}};

QImage Premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The picture file drawn for the screen's ratio: "send.png" at 1, "send@2x.png" at 2.
QImage PictureFor(const QString& name, qreal ratio) {
    const QString file = ratio == 1 ? name + QStringLiteral(".png") : name + QStringLiteral("@2x.png");
    return Premultiplied(QImage(QStringLiteral(":/pictures/") + file));
}

// Whether `picture`, painted over the colour at the area's corner, appears pixel for pixel somewhere
// inside `area` of `shot`: a picture that was scaled on its way to the screen never does. Pixels
// are compared as they are, whatever ratio the images are marked with.
bool ShowsUnscaled(QImage shot, const QRect& area, QImage picture) {
    shot.setDevicePixelRatio(1);
    picture.setDevicePixelRatio(1);
    QImage expected(picture.size(), shot.format());
    expected.fill(shot.pixel(area.topLeft()));
    QPainter(&expected).drawImage(0, 0, picture);
    for (int top = area.top(); top + expected.height() <= area.bottom() + 1; ++top)
        for (int left = area.left(); left + expected.width() <= area.right() + 1; ++left)
            if (shot.copy(left, top, expected.width(), expected.height()) == expected)
                return true;
    return false;
}

// The pictures of velora.ico by their size: 32-bit BMP entries (bottom-up rows, then the mask) or
// PNG entries. An entry of another kind comes back null.
QMap<int, QImage> ReadIco(const QByteArray& ico) {
    QMap<int, QImage> images;
    const auto* d = reinterpret_cast<const uchar*>(ico.constData());
    if (ico.size() < 6 || qFromLittleEndian<quint16>(d) != 0 || qFromLittleEndian<quint16>(d + 2) != 1)
        return images;
    const int count = qFromLittleEndian<quint16>(d + 4);
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
        const uchar* dir = d + 6 + 16 * i;
        const int size = dir[0] == 0 ? 256 : dir[0];
        const qint64 length = qFromLittleEndian<quint32>(dir + 8),
                     offset = qFromLittleEndian<quint32>(dir + 12);
        if (offset + length > ico.size())
            continue;
        const QByteArray data = ico.mid(offset, length);
        QImage image;
        if (data.startsWith("\x89PNG")) {
            image = QImage::fromData(data, "png");
        } else if (length >= 40) {
            const auto* bmp = reinterpret_cast<const uchar*>(data.constData());
            const int w = qFromLittleEndian<qint32>(bmp + 4), h = qFromLittleEndian<qint32>(bmp + 8) / 2;
            if (qFromLittleEndian<quint16>(bmp + 14) == 32 && w == size && h == size &&
                40 + w * h * 4 <= length) {
                image = QImage(w, h, QImage::Format_ARGB32);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uchar* px = bmp + 40 + ((h - 1 - y) * w + x) * 4;
                        image.setPixel(x, y, qRgba(px[2], px[1], px[0], px[3]));
                    }
            }
        }
        images.insert(size, image);
    }
    return images;
}

} // namespace

class PicturesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    WindowRecorder m_rec;
    qreal m_ratio = 1;

    std::unique_ptr<TfrmUpdate> NewWindow() {
        auto w = std::make_unique<TfrmUpdate>(m_rec.Seams(), m_dir.filePath(QStringLiteral("VeloraUpdater")));
        w->show();
        return w;
    }

    static QPixmap Shown(const QWidget* control) {
        if (const auto* button = qobject_cast<const TSpeedButton*>(control))
            return button->Glyph();
        return qobject_cast<const QLabel*>(control)->pixmap();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // An installed copy's files go to the user's folders: never the real ones of whoever tests.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        // The scale asked for must be the one the screen has, or this run would check another one.
        m_ratio = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        QCOMPARE(qApp->devicePixelRatio(), m_ratio);
        QVERIFY2(m_ratio == 1 || m_ratio == 2, "the pictures come at 1x and 2x");
    }

    void pictureMatchesScreen_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QSize>("logicalSize");
        for (const Picture& p : kPictures)
            QTest::newRow(p.control) << p.control << p.name << p.logicalSize;
    }

    void pictureMatchesScreen() {
        QFETCH(QString, control);
        QFETCH(QString, picture);
        QFETCH(QSize, logicalSize);
        auto w = NewWindow();
        const QWidget* c = w->findChild<QWidget*>(control);
        QVERIFY(c);
        const QPixmap shown = Shown(c);
        QCOMPARE(shown.devicePixelRatio(), m_ratio);
        QCOMPARE(shown.deviceIndependentSize(), QSizeF(logicalSize));
        QCOMPARE(shown.size(), logicalSize * m_ratio);
        QCOMPARE(Premultiplied(shown.toImage()), PictureFor(picture, m_ratio));
    }

    void grabShowsPictureUnscaled_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("enabled");
        for (bool enabled : {true, false})
            for (const Picture& p : kPictures) {
                // The banner picture is never disabled.
                if (!enabled && qstrcmp(p.control, "imgSend") == 0)
                    continue;
                QTest::addRow("%s %s", p.control, enabled ? "enabled" : "disabled")
                    << p.control << p.name << enabled;
            }
    }

    void grabShowsPictureUnscaled() {
        QFETCH(QString, control);
        QFETCH(QString, picture);
        QFETCH(bool, enabled);
        auto w = NewWindow();
        QWidget* c = w->findChild<QWidget*>(control);
        QVERIFY(c);
        c->setEnabled(enabled);
        const QImage shot = w->grab().toImage();
        QCOMPARE(shot.size(), w->size() * m_ratio);
        const QRect area(c->mapTo(w.get(), QPoint(0, 0)) * m_ratio, c->size() * m_ratio);

        QImage expected = PictureFor(picture, m_ratio);
        if (!enabled) {
            // The style's own disabled look, made from the picture file of the screen's ratio.
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            expected = Premultiplied(
                c->style()
                    ->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(expected), &option)
                    .toImage());
        }
        QVERIFY2(ShowsUnscaled(shot, area, expected),
                 qPrintable(control + " does not show " + picture + " unscaled"));
    }

    void windowIconHasEverySize_data() {
        QTest::addColumn<int>("size");
        for (int size : kIconSizes)
            QTest::addRow("%d", size) << size;
    }

    void windowIconHasEverySize() {
        QFETCH(int, size);
        auto w = NewWindow();
        const QIcon icon = w->windowIcon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        const QImage file(QStringLiteral(":/pictures/icons/velora-%1.png").arg(size));
        QCOMPARE(file.size(), QSize(size, size));
        QCOMPARE(Premultiplied(icon.pixmap(QSize(size, size), 1.0).toImage()), Premultiplied(file));
    }

    void icoHoldsEverySize_data() { windowIconHasEverySize_data(); }

    void icoHoldsEverySize() {
        QFETCH(int, size);
        QFile file(QStringLiteral(VELORA_RESOURCES_DIR "/velora.ico"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QMap<int, QImage> ico = ReadIco(file.readAll());
        QVERIFY2(ico.contains(size), "no entry of this size");
        const QImage entry = ico.value(size).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!entry.isNull(), "neither a 32-bit BMP nor a PNG entry");
        const QImage png = QImage(QStringLiteral(":/pictures/icons/velora-%1.png").arg(size))
                               .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(entry.size(), png.size());
        // Colours count only where a pixel shows; alpha counts everywhere.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QRgb a = entry.pixel(x, y), b = png.pixel(x, y);
                if (qAlpha(a) != qAlpha(b) || (qAlpha(a) > 0 && a != b))
                    QFAIL(qPrintable(
                        QStringLiteral("differs from velora-%1.png at %2,%3").arg(size).arg(x).arg(y)));
            }
    }
};

int main(int argc, char* argv[]) {
    // Scaled by 2 unless the caller chose a factor (CTest also runs it at 1).
    if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    PicturesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "PicturesTest.moc"
