// The base of the list screens that refresh when their list is pulled down.
#pragma once

#include "MainWindow/TabListView.h"

#include <QPoint>

class ListViewWithEvents;
class PullDownAndRefreshWidget;

// Follows the list's drags: moves the content widget down with the pull within the strip's height, turns the strip
// to "release" once pulled far enough, and on the drag's end either puts everything back or leaves the subclass to
// refresh (`onPanEnded`), which ends with `finishRefresh`. The content's resting place is taken once, when the list is
// first shown. GUI thread; the content, the list and the strip are the subclass's children.
class PullDownHandler : public TabListView
{
    Q_OBJECT

public:
    using TabListView::TabListView;

    // A null argument leaves its part as it was.
    void setupPullDown(QWidget* content, ListViewWithEvents* listView, PullDownAndRefreshWidget* strip);
    virtual bool isPullDownEnabled();
    // The strip back to idle and the content back in place, enabled.
    void finishRefresh();
    void hideRefreshWidget();

protected slots:
    void onListViewVisibleChanged();
    void onPanUpdated(QPoint offset);
    // Puts the content back unless a refresh is due or running; subclasses call it first.
    virtual void onPanEnded();

protected:
    QWidget* mContent = nullptr;
    ListViewWithEvents* mListView = nullptr;
    PullDownAndRefreshWidget* mStrip = nullptr;
    int mSavedX = 0;
    int mSavedY = -1;
};
