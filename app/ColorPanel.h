// A borderless panel that paints its own background colour, so no style or theme can replace it.
#pragma once

#include <QColor>
#include <QWidget>

class TColorPanel : public QWidget {
    Q_OBJECT
public:
    TColorPanel(const QColor& color, QWidget* parent = nullptr);
    QColor Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};
