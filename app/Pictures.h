// The window's pictures and the program icon, taken from the ":/pictures" resource so that they stay
// sharp on screens that scale by a device pixel ratio.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace Pictures {

// The drawn sizes of the program icon (icons/velora-<N>.png): title bar, task bar and window
// switcher each pick their own, so none of them shows a scaled copy.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

inline QIcon ProgramIcon() {
    QIcon icon;
    for (int size : kIconSizes)
        icon.addFile(QStringLiteral(":/pictures/icons/velora-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The picture `name` (e.g. "send.png") at its logical size for a screen of the given ratio. QIcon
// adds the "name@2x.png" beside it when a screen scales, picks the file that fits the ratio and
// marks the pixmap with it, so the picture keeps its logical size with twice the pixels.
inline QPixmap Picture(const QString& name, const QSize& logicalSize, qreal devicePixelRatio) {
    return QIcon(QStringLiteral(":/pictures/") + name).pixmap(logicalSize, devicePixelRatio);
}

} // namespace Pictures
