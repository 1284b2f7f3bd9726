// The application's widget style.
#pragma once

#include <QProxyStyle>

// The style over Qt's default style, where the theme's drawing rules go: a tool bar's overflow button is 30 pixels
// wide, every other metric is the wrapped style's. Main thread; the application owns it once installed.
class ProxyStyle : public QProxyStyle
{
    Q_OBJECT

public:
    ProxyStyle();

    int pixelMetric(QStyle::PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
