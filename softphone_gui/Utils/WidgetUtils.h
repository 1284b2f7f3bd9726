// Helpers that change a widget's dynamic properties and window flags.
#pragma once

class QWidget;

namespace WidgetUtils
{
// Sets the boolean dynamic property and polishes the widget's style again, so that style sheet rules on the property
// take effect.
void setBoolProperty(QWidget* widget, const char* name, bool value);
// Sets or clears the stays-on-top window flag and, when asked, shows the widget (changing the flag hides a window).
void setStaysOnTop(QWidget* widget, bool onTop, bool show);
// Dims the widget to an opacity of 0.24 and disables it (true), or shows it whole and enabled again (false).
void setDimmedDisabled(QWidget* widget, bool dimmed);
} // namespace WidgetUtils
