// The window's pictures and the program icon, taken from the ":/pictures" resource so that they stay
// sharp on screens that scale by a device pixel ratio.
#pragma once

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace Pictures {

// The drawn sizes of the program icon (icons/velora-<N>.png): title bar, task bar and window
// switcher each pick their own, so none of them shows a scaled copy.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// A PNG of the resource, read as PNG: asking Qt to guess the format would load every image-format
// plugin (and libjpeg) at start-up for pictures that are all PNG.
inline QPixmap ReadPng(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

inline QIcon ProgramIcon() {
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(ReadPng(QStringLiteral(":/pictures/icons/velora-%1.png").arg(size)));
    return icon;
}

// The picture `name` (e.g. "send.png") at its logical size for a screen of the given ratio: the
// "name@2x.png" beside it where the screen scales, marked with its ratio so that it keeps its
// logical size with twice the pixels.
inline QPixmap Picture(const QString& name, const QSize& logicalSize, qreal devicePixelRatio) {
    if (devicePixelRatio > 1.0) {
        QString large = name;
        large.insert(large.lastIndexOf(u'.'), QStringLiteral("@2x"));
        QPixmap pixmap = ReadPng(QStringLiteral(":/pictures/") + large);
        if (!pixmap.isNull() && pixmap.size() == logicalSize * 2) {
            pixmap.setDevicePixelRatio(2.0);
            return pixmap;
        }
    }
    return ReadPng(QStringLiteral(":/pictures/") + name);
}

} // namespace Pictures
