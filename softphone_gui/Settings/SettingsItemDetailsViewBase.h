// The base of the settings screens' detail pages.
#pragma once

#include <QWidget>

// A page shown beside the settings list; the pages derive from it. Main thread; owned by the settings screen.
class SettingsItemDetailsViewBase : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
};
