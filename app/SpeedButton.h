// A flat tool button: no frame until the mouse is over it, never takes the keyboard focus, picture
// left of the caption with a fixed gap, the pair centred; a disabled button greys its picture.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

class TSpeedButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kGlyphSpacing = 8;

    explicit TSpeedButton(QWidget* parent = nullptr);

    void SetGlyph(const QPixmap& glyph);
    QPixmap Glyph() const { return m_glyph; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap m_glyph;
    bool m_hovered = false;
};
