#include "SpeedButton.h"

#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TSpeedButton::SetGlyph(const QPixmap& glyph) {
    glyph_ = glyph;
    update();
}

QSize TSpeedButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {glyph_.width() + kGlyphSpacing + textWidth + 12, qMax(glyph_.height(), fontMetrics().height()) + 8};
}

void TSpeedButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TSpeedButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TSpeedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();

    // The frame is the only hint that the flat button can be pressed, so it appears on hover alone.
    if (isEnabled() && (hovered_ || isDown())) {
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        p.setPen(isDown() ? dark : light);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(isDown() ? light : dark);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }

    const QString caption = text();
    const int textWidth = caption.isEmpty() ? 0 : fontMetrics().horizontalAdvance(caption);
    const int glyphWidth = glyph_.isNull() ? 0 : int(glyph_.width() / glyph_.devicePixelRatio());
    const int glyphHeight = glyph_.isNull() ? 0 : int(glyph_.height() / glyph_.devicePixelRatio());
    const int gap = glyphWidth > 0 && textWidth > 0 ? kGlyphSpacing : 0;
    const int offset = isDown() ? 1 : 0;
    int x = (r.width() - (glyphWidth + gap + textWidth)) / 2 + offset;

    if (glyphWidth > 0) {
        const QPixmap shown = isEnabled() ? glyph_
                                          : QIcon(glyph_).pixmap(glyph_.size() / glyph_.devicePixelRatio(),
                                                                 QIcon::Disabled);
        p.drawPixmap(x, (r.height() - glyphHeight) / 2 + offset, shown);
        x += glyphWidth + gap;
    }
    if (textWidth > 0) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(QRect(x, offset, textWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter, caption);
    }
}
