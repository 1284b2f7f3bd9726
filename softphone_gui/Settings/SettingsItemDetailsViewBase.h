// The base of the settings screens' detail pages.
#pragma once

#include <QWidget>

// A page shown beside the settings list; the pages derive from it and switch between viewing and editing. Main
// thread; owned by the settings screen.
class SettingsItemDetailsViewBase : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Viewing (false) or editing (true); the base has nothing to switch.
    virtual void setEditable(bool editable);
};
