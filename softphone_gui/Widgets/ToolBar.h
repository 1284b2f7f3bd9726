// The side panel's tool bar, whose overflow button has a themed hover icon.
#pragma once

#include <QToolBar>

// A tool bar whose extension button says "show_options" and shows the menu icon, its hover form while the cursor is
// over it. Main thread; owned by its Qt parent.
class ToolBar : public QToolBar
{
    Q_OBJECT

public:
    explicit ToolBar(QWidget* parent = nullptr);
};
