#include "app/SpeedButton.h"

#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TSpeedButton::SetGlyph(const QPixmap& glyph) {
    m_glyph = glyph;
    update();
}

QSize TSpeedButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // The glyph's logical size: a 2x glyph has twice the pixels but takes up the same room.
    const QSize glyph = m_glyph.deviceIndependentSize().toSize();
    return {glyph.width() + kGlyphSpacing + textWidth + 12, qMax(glyph.height(), fontMetrics().height()) + 8};
}

void TSpeedButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TSpeedButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TSpeedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();

    // The frame is the only hint that the flat button can be pressed, so it appears on hover alone.
    if (isEnabled() && (m_hovered || isDown())) {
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
    const QSize glyph = m_glyph.deviceIndependentSize().toSize();
    const int glyphWidth = glyph.width();
    const int glyphHeight = glyph.height();
    const int gap = glyphWidth > 0 && textWidth > 0 ? kGlyphSpacing : 0;
    const int offset = isDown() ? 1 : 0;
    int x = (r.width() - (glyphWidth + gap + textWidth)) / 2 + offset;

    if (glyphWidth > 0) {
        // The greyed glyph keeps the glyph's own ratio, so a 2x glyph is greyed at 2x, not rescaled.
        const QPixmap shown =
            isEnabled() ? m_glyph : QIcon(m_glyph).pixmap(glyph, m_glyph.devicePixelRatio(), QIcon::Disabled);
        p.drawPixmap(x, (r.height() - glyphHeight) / 2 + offset, shown);
        x += glyphWidth + gap;
    }
    if (textWidth > 0) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(QRect(x, offset, textWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter, caption);
    }
}
