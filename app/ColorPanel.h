// A borderless panel that paints its own background colour, so no style or theme can replace it.
#pragma once

#include <QColor>
#include <QWidget>

class ColorPanel : public QWidget {
    Q_OBJECT
public:
    ColorPanel(const QColor& color, QWidget* parent = nullptr);
    QColor Color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
