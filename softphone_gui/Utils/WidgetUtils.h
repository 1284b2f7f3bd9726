// Helpers that change a widget's dynamic properties, window flags and style sheets, and measure texts.
#pragma once

#include <Qt>

class PortraitLabel;
class QFont;
class QString;
class QWidget;

namespace WidgetUtils
{
// Sets the boolean dynamic property and polishes the widget's style again, so that style sheet rules on the property
// take effect.
void setBoolProperty(QWidget* widget, const char* name, bool value);
// Sets or clears the stays-on-top window flag and, when asked, shows the widget (changing the flag hides a window).
void setStaysOnTop(QWidget* widget, bool onTop, bool show);
} // namespace WidgetUtils

namespace WidgetUtils
{
// Sets the dynamic property "selected" and polishes the widget's style again, so that rules on "[selected='true']"
// apply at once.
void setSelected(QWidget* widget, bool selected);
// The widget's dynamic property "selected" as a bool; false when it is unset.
bool isSelected(const QWidget* widget);
// Replaces the widget's own style sheet with "image" rules for a label: the normal picture always, the hover and the
// selected ones when given.
void applyLabelImageStyle(QWidget* widget, const QString& normal, const QString& hover, const QString& selected);
// Replaces the widget's own style sheet with "image" rules for a push button: the normal picture always, the hover,
// the selected and the hovered-and-selected ones when given.
void applyButtonImageStyle(QWidget* widget, const QString& normal, const QString& hover, const QString& selected,
                           const QString& hoverSelected);
// Replaces the widget's own style sheet with "icon" rules for a push button: the normal icon always, the hover and the
// pressed ones when given.
void applyButtonIconStyle(QWidget* widget, const QString& normal, const QString& hover, const QString& pressed);
// Appends a tool-tip rule in the theme's primary text and main background colours to the widget's own style sheet.
void appendToolTipStyle(QWidget* widget);
// Loads the picture file, scales it to the label's size with the mode and shows it through the label's circular crop;
// a file that cannot be read shows nothing.
void setScaledPixmap(PortraitLabel* label, const QString& path, Qt::AspectRatioMode mode);
// The text's width in the font in pixels, widened by the font's negative left and right bearings.
int textWidth(const QString& text, const QFont& font);
// The preference "applicationWindowAlwaysOnTop" reads "on" in any letter case, or "1".
bool isAlwaysOnTopPreferred();
// Sets or clears the window's stays-on-top flag by that preference and shows the window.
void applyAlwaysOnTopPreference(QWidget* window);
} // namespace WidgetUtils

namespace Utils
{
// Whether the Qt key code is a DTMF key: a digit, '*' or '#'.
bool isDtmfKey(int key);
} // namespace Utils

class QAbstractItemView;
class QModelIndex;

namespace WidgetUtils
{
// The index becomes current and its row the only selected one.
void selectRow(QAbstractItemView* view, const QModelIndex& index);
// Nothing is selected; the current index stays.
void clearSelection(QAbstractItemView* view);

// The mute button's "selected" property follows the state, re-polished; its tool tip offers the opposite.
void setMuteButtonState(QWidget* button, bool muted);

// Dims the widget to an opacity of 0.24 and disables it (true), or shows it whole and enabled again (false).
void setDimmedDisabled(QWidget* widget, bool dimmed);
} // namespace WidgetUtils

class QColor;

namespace WidgetUtils
{
// Gives the widget a drop shadow of the colour and blur radius, moved by the offset, in place of its graphics effect.
void setDropShadow(QWidget* widget, const QColor& color, qreal blurRadius, qreal xOffset, qreal yOffset);
} // namespace WidgetUtils

class QComboBox;

namespace WidgetUtils
{
// Queues on the application object the widening of the combo box's popup list to the width of the box's minimum size
// hint, so that it happens after the current event; nothing happens when the box is gone by then.
void fitComboBoxPopup(QComboBox* comboBox);
// A modal information box over the parent, titled with the translation of "info", with one OK button.
void showInformation(QWidget* parent, const QString& text);
// Sets the dynamic property "custom_selected" and polishes the widget's style again.
void setCustomSelected(QWidget* widget, bool selected);
} // namespace WidgetUtils

namespace WidgetUtils
{
// Keeps the widget's place in its layout while it is hidden.
void keepSpaceWhenHidden(QWidget* widget);
} // namespace WidgetUtils
