// A list view that swallows gestures.
#pragma once

#include <QListView>

// Reports every gesture event as handled before the list view sees it. Main thread; owned by its parent.
class BaseListView : public QListView
{
    Q_OBJECT

public:
    using QListView::QListView;

protected:
    bool event(QEvent* event) override;
};
