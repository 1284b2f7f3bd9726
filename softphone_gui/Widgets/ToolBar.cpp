/*
 * Dresses the overflow button that QToolBar makes for itself, once, in the constructor.
 */
#include "Widgets/ToolBar.h"

#include "Theme/Resources.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/ToolButtonIconFilter.h"

#include <QToolButton>

ToolBar::ToolBar(QWidget* parent) : QToolBar(parent)
{
    // Qt offers no accessor for this button, so it is looked up by its internal object name; the
    // base constructor has already made it. If the name is not found, the bar keeps Qt's own look.
    QToolButton* extension = findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    if (!extension)
        return;
    const QString text = GuiTranslate::translate("show_options");
    extension->setToolTip(text);
    extension->setAccessibleName(text);
    Resources& resources = Resources::instance();
    // The filter goes with the button it serves.
    auto* filter = new ToolButtonIconFilter(
        resources.iconPath(QStringLiteral(":/Images/Resources/Images/Playback/menu_btn.svg")),
        resources.iconPath(QStringLiteral(":/Images/Resources/Images/Playback/menu_btn_hover.svg")), extension);
    // No icon is set here: the filter sets the normal one when the button is first shown.
    extension->installEventFilter(filter);
    extension->setStyleSheet(QStringLiteral("QToolBarExtension { border-radius: 0px; margin: 0px;}"));
}
