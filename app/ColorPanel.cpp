/*
 * Fills the exposed area with one fixed colour; because paintEvent covers that whole rectangle, Qt
 * can skip erasing the background first.
 */
#include "app/ColorPanel.h"

#include <QPaintEvent>
#include <QPainter>

ColorPanel::ColorPanel(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_color);
    setPalette(pal);
}

void ColorPanel::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(event->rect(), m_color);
}
