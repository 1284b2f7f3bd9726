#include "Widgets/ProxyStyle.h"

ProxyStyle::ProxyStyle() = default;

int ProxyStyle::pixelMetric(QStyle::PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == QStyle::PM_ToolBarExtensionExtent)
        return 30;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
