// The drop marker of the codec lists.
#pragma once

#include <QProxyStyle>

// Draws the item views' drop indicator as a 4-pixel rounded bar in the theme's detail background colour; every other
// primitive is the proxied style's. Main thread; owned by the codec ordering row.
class DropIndicatorCustomStyle : public QProxyStyle
{
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    static constexpr int markerHeight = 4;
};
