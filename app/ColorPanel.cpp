#include "ColorPanel.h"

#include <QPaintEvent>
#include <QPainter>

TColorPanel::TColorPanel(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color_);
    setPalette(pal);
}

void TColorPanel::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(event->rect(), color_);
}
