// make-pictures: paints the window's button pictures, the banner icon and the program icon as PNG/ICO files.
//
// The pictures are committed to app/resources/; run this again only when the artwork changes:
//   make-pictures <app/resources> [<preview folder>]
// Each window picture comes at 1x and at 2x ("name@2x.png", which Qt picks on high-DPI screens); the
// program icon comes as velora.png (48 px), as icons/velora-<N>.png in the usual icon sizes, and as
// velora.ico holding all of those sizes.
// The optional preview folder receives 8x enlarged copies (2x above 64 px; on a checkerboard and on the
// colour the picture is shown on) for judging the pixels by eye.

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Colours shared by the computer pictures, so send.png and banner.png stay one design.
const QColor Outline(0x40, 0x40, 0x44);
const QColor ArrowLight(0x7c, 0xd9, 0x5a);
const QColor ArrowDark(0x1f, 0x8f, 0x22);
const QColor ArrowEdge(0x0f, 0x4d, 0x12);

QImage blankImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A box with a frame of whole pixels, snapped to whole pixels: at 24 px soft edges would blur the shapes.
void framedBox(QPainter& p, const QRect& box, const QColor& frame, const QBrush& fill, int frameWidth = 1) {
    p.fillRect(box, frame);
    p.fillRect(box.adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth), fill);
}

// Maps the 24-unit design grid onto an image of another size, rounding box edges to whole pixels.
struct Grid {
    double k;
    int at(double units) const { return static_cast<int>(std::lround(units * k)); }
    QRect box(double x0, double y0, double x1, double y1) const {
        return QRect(QPoint(at(x0), at(y0)), QPoint(at(x1) - 1, at(y1) - 1));
    }
    QPointF point(double x, double y) const { return QPointF(x * k, y * k); }
};

// The edge never gets thinner than one image pixel, or it fades away in the small icon sizes.
void fillWithEdge(QPainter& p, const QPainterPath& shape, const QBrush& fill, const QColor& edge,
                  double width = 1.0) {
    const double pixel = 1.0 / p.transform().m11();
    p.setPen(QPen(edge, std::max(width, pixel), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(shape);
}

QLinearGradient arrowGradient(const QPointF& from, const QPointF& to) {
    QLinearGradient g(from, to);
    g.setColorAt(0.0, ArrowLight);
    g.setColorAt(1.0, ArrowDark);
    return g;
}

// Grey tower (blue front panel) upper left, monitor (blue screen) lower right, and a green arrow
// that rises from the monitor and bends left toward the tower. Drawn on the image's own pixel grid
// (not through a scaled painter) so box edges stay on whole pixels at every size; frames and edges
// are `ratio` pixels wide, so the 2x picture looks like the 1x one with twice the detail.
void paintComputers(QPainter& p, int logicalSize, int ratio) {
    const Grid g{logicalSize * ratio / 24.0};

    QLinearGradient towerShade(g.point(1, 0), g.point(10, 0));
    towerShade.setColorAt(0.0, QColor(0xe4, 0xe4, 0xe6));
    towerShade.setColorAt(1.0, QColor(0x98, 0x98, 0x9c));
    framedBox(p, g.box(1, 1, 10, 17), Outline, towerShade, ratio);
    QLinearGradient panelShade(g.point(0, 3), g.point(0, 9));
    panelShade.setColorAt(0.0, QColor(0x6c, 0xaa, 0xf5));
    panelShade.setColorAt(1.0, QColor(0x1d, 0x5c, 0xc4));
    framedBox(p, g.box(3, 3, 8, 9), QColor(0x1a, 0x3c, 0x7a), panelShade, ratio);
    p.fillRect(g.box(3, 11, 8, 12), QColor(0x5a, 0x5a, 0x60));
    p.fillRect(g.box(6, 14, 8, 15), QColor(0x3c, 0xb0, 0x3c));

    QLinearGradient bezelShade(g.point(0, 11), g.point(0, 21));
    bezelShade.setColorAt(0.0, QColor(0xd8, 0xd8, 0xdc));
    bezelShade.setColorAt(1.0, QColor(0xa0, 0xa0, 0xa6));
    framedBox(p, g.box(11, 11, 24, 21), Outline, bezelShade, ratio);
    QLinearGradient screenShade(g.point(0, 12), g.point(0, 20));
    screenShade.setColorAt(0.0, QColor(0x7c, 0xbc, 0xff));
    screenShade.setColorAt(1.0, QColor(0x1a, 0x55, 0xc0));
    p.fillRect(g.box(13, 13, 22, 19), screenShade);
    p.fillRect(g.box(16, 21, 19, 22), QColor(0x70, 0x70, 0x76));
    framedBox(p, g.box(14, 22, 21, 24), Outline, QColor(0xb4, 0xb4, 0xba), ratio);

    // The shaft is a stroked curve united with the head, so one outline runs round the whole arrow.
    QPainterPath curve(g.point(19, 11));
    curve.quadTo(g.point(19, 5), g.point(15, 5));
    QPainterPathStroker stroker;
    stroker.setWidth(2.6 * g.k);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath arrow = stroker.createStroke(curve);
    QPainterPath head;
    head.addPolygon(QPolygonF{g.point(11, 5), g.point(15.2, 0.9), g.point(15.2, 9.1), g.point(11, 5)});
    arrow = arrow.united(head).simplified();
    fillWithEdge(p, arrow, arrowGradient(g.point(0, 1), g.point(0, 11)), ArrowEdge, ratio);
}

// An open door seen at an angle: light-blue leaf swung out to the left, a dark doorway, and a green
// arrow that comes in over the right jamb and points left into the doorway.
void paintDoor(QPainter& p) {
    framedBox(p, QRect(QPoint(9, 1), QPoint(19, 23)), QColor(0x5a, 0x4c, 0x40), QColor(0x8a, 0x74, 0x60));
    QLinearGradient dark(0, 2, 0, 23);
    dark.setColorAt(0.0, QColor(0x1c, 0x20, 0x2a));
    dark.setColorAt(1.0, QColor(0x34, 0x3a, 0x48));
    p.fillRect(QRect(QPoint(10, 2), QPoint(18, 23)), dark);

    // The free edge is nearer to the viewer than the hinge, so it stands taller.
    const QPolygonF leaf{{10, 2}, {10, 23}, {2.5, 23.6}, {2.5, 0.4}, {10, 2}};
    QLinearGradient blue(2, 0, 10, 0);
    blue.setColorAt(0.0, QColor(0xd4, 0xec, 0xff));
    blue.setColorAt(1.0, QColor(0x86, 0xc0, 0xf0));
    QPainterPath leafPath;
    leafPath.addPolygon(leaf);
    fillWithEdge(p, leafPath, blue, QColor(0x2a, 0x5a, 0x8c));
    const QPolygonF panel{{8.5, 4.5}, {8.5, 10.5}, {4.5, 10.5}, {4.5, 3.5}, {8.5, 4.5}};
    p.setPen(QPen(QColor(0x5e, 0x96, 0xcc), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(panel);
    p.drawPolyline(QPolygonF{{8.5, 14.0}, {8.5, 20.0}, {4.5, 20.6}, {4.5, 13.6}, {8.5, 14.0}});
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3a, 0x3a, 0x40));
    p.drawEllipse(QPointF(4.2, 12.3), 1.0, 1.0);

    QPainterPath arrow;
    arrow.addPolygon(QPolygonF{{11.5, 12.5},
                               {16.0, 8.0},
                               {16.0, 11.0},
                               {23.5, 11.0},
                               {23.5, 14.0},
                               {16.0, 14.0},
                               {16.0, 17.0},
                               {11.5, 12.5}});
    fillWithEdge(p, arrow, arrowGradient({0, 8}, {0, 17}), ArrowEdge);
}

// A magnifying glass: pale-blue lens, grey rim, brown handle toward the lower left.
void paintMagnifier(QPainter& p) {
    const QPointF centre(14.5, 9.5);
    const QPointF collarFrom(9.6, 14.4), collarTo(8.0, 16.0), handleEnd(3.2, 20.8);

    QPainterPathStroker handleStroker;
    handleStroker.setWidth(4.2);
    handleStroker.setCapStyle(Qt::RoundCap);
    QPainterPath handleLine(collarTo);
    handleLine.lineTo(handleEnd);
    QLinearGradient wood(QPointF(4.0, 16.0), QPointF(7.5, 19.5));
    wood.setColorAt(0.0, QColor(0xc0, 0x7a, 0x3c));
    wood.setColorAt(1.0, QColor(0x70, 0x3c, 0x14));
    fillWithEdge(p, handleStroker.createStroke(handleLine), wood, QColor(0x45, 0x24, 0x0a));

    QPainterPathStroker collarStroker;
    collarStroker.setWidth(3.2);
    collarStroker.setCapStyle(Qt::FlatCap);
    QPainterPath collarLine(collarFrom);
    collarLine.lineTo(collarTo + QPointF(-0.4, 0.4));
    fillWithEdge(p, collarStroker.createStroke(collarLine), QColor(0x90, 0x90, 0x96), Outline);

    QRadialGradient glass(centre + QPointF(-2, -2), 7.5);
    glass.setColorAt(0.0, QColor(0xf0, 0xf8, 0xff));
    glass.setColorAt(1.0, QColor(0xa8, 0xd2, 0xf4));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawEllipse(centre, 6.0, 6.0);

    QLinearGradient metal(centre + QPointF(-6, -6), centre + QPointF(6, 6));
    metal.setColorAt(0.0, QColor(0xe6, 0xe6, 0xea));
    metal.setColorAt(1.0, QColor(0x6a, 0x6a, 0x70));
    QPainterPath rim;
    rim.addEllipse(centre, 8.0, 8.0);
    QPainterPath hole;
    hole.addEllipse(centre, 5.9, 5.9);
    fillWithEdge(p, rim.subtracted(hole), metal, Outline);

    p.setPen(QPen(QColor(255, 255, 255, 230), 1.3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(centre.x() - 3.6, centre.y() - 3.6, 7.2, 7.2), 100 * 16, 70 * 16);
}

// One silver speed streak: a pointed tail on the left, a rounded head on the right.
QPainterPath streak(double left, double right, double y, double thickness) {
    const double r = thickness / 2;
    QPainterPath path(QPointF(left, y));
    path.cubicTo(QPointF(left + (right - left) * 0.45, y - r), QPointF(right - r, y - r),
                 QPointF(right - r, y - r));
    path.arcTo(QRectF(right - thickness, y - r, thickness, thickness), 90, -180);
    path.cubicTo(QPointF(right - r, y + r), QPointF(left + (right - left) * 0.45, y + r), QPointF(left, y));
    path.closeSubpath();
    return path;
}

// The program icon: a red disc crossed by silver horizontal streaks.
void paintProgramIcon(QPainter& p) {
    const QPointF centre(24, 24);
    QRadialGradient red(QPointF(18, 15), 30, QPointF(17, 14));
    red.setColorAt(0.0, QColor(0xff, 0x6e, 0x5c));
    red.setColorAt(0.45, QColor(0xde, 0x1c, 0x1e));
    red.setColorAt(1.0, QColor(0x86, 0x08, 0x0c));
    QPainterPath disc;
    disc.addEllipse(centre, 21.5, 21.5);
    fillWithEdge(p, disc, red, QColor(0x5a, 0x04, 0x08));

    struct Streak {
        double left, right, y, thickness;
    };
    const Streak streaks[] = {{7, 39, 15.5, 4.6}, {0.5, 46, 24, 6.0}, {9, 41, 32.5, 4.6}};
    for (const Streak& s : streaks) {
        QPainterPath shape = streak(s.left, s.right, s.y, s.thickness);
        // A soft shadow under each streak keeps the silver apart from the lighter top of the disc.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x40, 0x00, 0x00, 110));
        p.drawPath(shape.translated(0.6, 1.2));
        QLinearGradient silver(0, s.y - s.thickness / 2, 0, s.y + s.thickness / 2);
        silver.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
        silver.setColorAt(0.45, QColor(0xd6, 0xda, 0xe0));
        silver.setColorAt(0.55, QColor(0xa8, 0xae, 0xb8));
        silver.setColorAt(1.0, QColor(0xe8, 0xea, 0xee));
        fillWithEdge(p, shape, silver, QColor(0x6a, 0x6e, 0x78));
    }
}

QImage paint(int size, const std::function<void(QPainter&)>& artwork) {
    QImage image = blankImage(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    artwork(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Artwork drawn in a fixed design grid (24 units for the buttons, 48 for the program icon), painted
// at another pixel size through a scaled painter. At the design size the painter is left untouched,
// so those pictures come out exactly as they always did.
QImage paintScaled(int size, double designSize, void (*artwork)(QPainter&)) {
    return paint(size, [=](QPainter& p) {
        if (size != designSize)
            p.scale(size / designSize, size / designSize);
        artwork(p);
    });
}

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

void writePng(const QImage& image, const QString& path) {
    QImageWriter writer(path, "png");
    if (!writer.write(image))
        fail(QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
}

QByteArray pngBytes(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "png"))
        fail(QStringLiteral("cannot encode a %1 px image as PNG").arg(image.width()));
    return png;
}

// One ICO entry's data. Below 256 px a 32-bit BMP (rows bottom-up, alpha kept, then the 1-bit mask
// that marks the fully transparent pixels), which every Windows version reads; the 256 px entry as
// PNG, the way Windows itself stores that size (read since Vista).
QByteArray icoEntry(const QImage& image) {
    if (image.width() >= 256)
        return pngBytes(image);
    const int w = image.width(), h = image.height();
    const int maskStride = (w + 31) / 32 * 4; // mask rows are padded to 32 bits
    const int colourBytes = w * h * 4, maskBytes = maskStride * h;
    QByteArray data(40 + colourBytes + maskBytes, '\0');
    uchar* d = reinterpret_cast<uchar*>(data.data());
    qToLittleEndian<quint32>(40, d);                           // header size
    qToLittleEndian<qint32>(w, d + 4);                         // width
    qToLittleEndian<qint32>(2 * h, d + 8);                     // height of colour and mask together
    qToLittleEndian<quint16>(1, d + 12);                       // planes
    qToLittleEndian<quint16>(32, d + 14);                      // bits per pixel
    qToLittleEndian<quint32>(colourBytes + maskBytes, d + 20); // image size
    for (int y = 0; y < h; ++y) {
        const int row = h - 1 - y;
        uchar* colour = d + 40 + row * w * 4;
        uchar* mask = d + 40 + colourBytes + row * maskStride;
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y); // not premultiplied, as the BMP wants it
            colour[x * 4 + 0] = static_cast<uchar>(qBlue(c));
            colour[x * 4 + 1] = static_cast<uchar>(qGreen(c));
            colour[x * 4 + 2] = static_cast<uchar>(qRed(c));
            colour[x * 4 + 3] = static_cast<uchar>(qAlpha(c));
            if (qAlpha(c) == 0)
                mask[x / 8] = static_cast<uchar>(mask[x / 8] | (0x80 >> (x % 8)));
        }
    }
    return data;
}

// Written by hand: Qt's own ICO writer stores one image per file.
void writeIco(const QList<QImage>& images, const QString& path) {
    QByteArray ico(6 + 16 * images.size(), '\0');
    uchar* head = reinterpret_cast<uchar*>(ico.data());
    qToLittleEndian<quint16>(1, head + 2); // type: icon
    qToLittleEndian<quint16>(static_cast<quint16>(images.size()), head + 4);
    for (int i = 0; i < images.size(); ++i) {
        const QImage& image = images.at(i);
        const QByteArray entry = icoEntry(image);
        uchar* dir = reinterpret_cast<uchar*>(ico.data()) + 6 + 16 * i;
        dir[0] = static_cast<uchar>(image.width() % 256); // 0 stands for 256
        dir[1] = static_cast<uchar>(image.height() % 256);
        qToLittleEndian<quint16>(1, dir + 4);  // planes
        qToLittleEndian<quint16>(32, dir + 6); // bits per pixel
        qToLittleEndian<quint32>(static_cast<quint32>(entry.size()), dir + 8);
        qToLittleEndian<quint32>(static_cast<quint32>(ico.size()), dir + 12);
        ico += entry;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size() || !file.flush())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// The ICO must give back the same pixels, alpha included, or the taskbar icon gets a box round it.
void checkIcoRoundTrip(const QList<QImage>& images, const QString& path) {
    QImageReader reader(path, "ico");
    if (!reader.canRead()) {
        std::printf("%s: no ICO reader in this Qt build, not read back\n", qPrintable(path));
        return;
    }
    if (reader.imageCount() != images.size())
        fail(QStringLiteral("%1 holds %2 images, not %3")
                 .arg(path)
                 .arg(reader.imageCount())
                 .arg(images.size()));
    for (const QImage& image : images) {
        QImage back = reader.read();
        if (back.size() != image.size())
            fail(QStringLiteral("%1: the %2 px entry reads back as %3x%4")
                     .arg(path)
                     .arg(image.width())
                     .arg(back.width())
                     .arg(back.height()));
        back = back.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb a = image.pixel(x, y), b = back.pixel(x, y);
                if (qAlpha(a) != qAlpha(b) || (qAlpha(a) > 0 && a != b))
                    fail(QStringLiteral("%1: the %2 px entry differs at %3,%4")
                             .arg(path)
                             .arg(image.width())
                             .arg(x)
                             .arg(y));
            }
        reader.jumpToNextImage();
    }
}

// Button pictures stand for bitmaps whose bottom-left pixel is the transparent colour.
void checkCornerTransparent(const QImage& image, const QString& name) {
    if (qAlpha(image.pixel(0, image.height() - 1)) != 0)
        fail(QStringLiteral("%1: the bottom-left pixel must stay transparent").arg(name));
}

QImage enlarged(const QImage& image, int factor, const QColor& backdrop) {
    QImage out(image.width() * factor, image.height() * factor, QImage::Format_ARGB32);
    QPainter p(&out);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRect cell(x * factor, y * factor, factor, factor);
            if (backdrop.isValid())
                p.fillRect(cell, backdrop);
            else
                p.fillRect(cell, (x + y) % 2 ? QColor(0xcc, 0xcc, 0xcc) : QColor(0xf4, 0xf4, 0xf4));
            p.fillRect(cell, QColor::fromRgba(image.pixel(x, y)));
        }
    return out;
}

void writePreview(const QImage& image, const QString& folder, const QString& name, const QColor& shownOn) {
    const int factor = image.width() <= 64 ? 8 : 2, gap = 8;
    const QImage checker = enlarged(image, factor, QColor());
    const QImage onColour = enlarged(image, factor, shownOn);
    QImage sheet(checker.width() * 2 + gap * 3 + image.width() * 2 + gap, checker.height() + gap * 2,
                 QImage::Format_ARGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&sheet);
    p.drawImage(gap, gap, checker);
    p.drawImage(checker.width() + gap * 2, gap, onColour);
    const int x = checker.width() * 2 + gap * 3;
    p.fillRect(x, gap, image.width() * 2 + gap, image.height(), shownOn);
    p.drawImage(x, gap, image);
    p.drawImage(x + image.width() + gap, gap, image.convertToFormat(QImage::Format_Grayscale8));
    p.end();
    writePng(sheet, QDir(folder).filePath(name));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv); // loads the image-format plugins (ICO)
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: make-pictures <resources folder> [<preview folder>]\n");
        return 2;
    }
    const QDir out(args.at(1));
    const QString previews = args.size() == 3 ? args.at(2) : QString();
    try {
        if (!out.exists())
            fail(QStringLiteral("no such folder: %1").arg(out.path()));
        if (!previews.isEmpty() && !QDir().mkpath(previews))
            fail(QStringLiteral("cannot create %1").arg(previews));

        if (!out.mkpath(QStringLiteral("icons")))
            fail(QStringLiteral("cannot create %1").arg(out.filePath(QStringLiteral("icons"))));

        struct Picture {
            QString name;
            QImage image;
            QColor shownOn;
            bool button;
        };
        const QColor white(Qt::white), banner(0xf4, 0x6f, 0x31);
        QList<Picture> pictures;
        // Each window picture at its logical size, then at twice that for devicePixelRatio 2.
        for (int ratio : {1, 2}) {
            const QString suffix = ratio == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
            const int button = 24 * ratio;
            pictures << Picture{"send" + suffix,
                                paint(button, [=](QPainter& p) { paintComputers(p, 24, ratio); }), white,
                                true}
                     << Picture{"close" + suffix, paintScaled(button, 24, paintDoor), white, true}
                     << Picture{"search" + suffix, paintScaled(button, 24, paintMagnifier), white, true}
                     << Picture{"banner" + suffix,
                                paint(32 * ratio, [=](QPainter& p) { paintComputers(p, 32, ratio); }), banner,
                                false};
        }
        pictures << Picture{"velora.png", paintScaled(48, 48, paintProgramIcon), white, false};
        QList<QImage> icons;
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            icons << paintScaled(size, 48, paintProgramIcon);
            pictures << Picture{QStringLiteral("icons/velora-%1.png").arg(size), icons.last(), white, false};
        }

        for (const Picture& picture : pictures) {
            if (picture.button)
                checkCornerTransparent(picture.image, picture.name);
            writePng(picture.image, out.filePath(picture.name));
            std::printf("%s\n", qPrintable(out.filePath(picture.name)));
            if (!previews.isEmpty())
                writePreview(picture.image, previews, QString(picture.name).replace('/', '-'),
                             picture.shownOn);
        }
        writeIco(icons, out.filePath("velora.ico"));
        std::printf("%s\n", qPrintable(out.filePath("velora.ico")));
        checkIcoRoundTrip(icons, out.filePath("velora.ico"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-pictures: %s\n", e.what());
        return 1;
    }
    return 0;
}
