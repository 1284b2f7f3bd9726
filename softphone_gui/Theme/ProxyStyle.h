// The application's widget style.
#pragma once

#include <QProxyStyle>

// The style over Qt's default style, where the theme's drawing rules go. Main thread; the application owns it once
// installed.
class ProxyStyle : public QProxyStyle
{
    Q_OBJECT

public:
    ProxyStyle();
};
