// A list screen that refreshes when its list is pulled down, for the pull-down tests: a strip at the content's resting
// place and the content, holding the list, 40 pixels below the screen's top.
#pragma once

#include "Widgets/ListViewWithEvents.h"
#include "Widgets/PullDownAndRefreshWidget.h"
#include "Widgets/PullDownHandler.h"

#include <QVBoxLayout>

namespace softphone_test
{
// Refreshes on a release far enough down, as the list screens do: the content disabled, the strip busy; counts its
// refreshes. Main thread; the test owns it.
class RefreshingList final : public PullDownHandler
{
public:
    explicit RefreshingList(bool pullDown = true) : enabled(pullDown)
    {
        resize(320, 400);
        strip = new PullDownAndRefreshWidget(this);
        strip->setGeometry(0, 40, 320, 0);
        content = new QWidget(this);
        content->setGeometry(0, 40, 320, 300);
        list = new ListViewWithEvents(content);
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(list);
        setupPullDown(content, list, strip);
    }
    QListView* listView() override { return list; }
    void onItemSelected(const QModelIndex&) override {}
    bool isPullDownEnabled() override { return enabled; }
    void onPanEnded() override
    {
        PullDownHandler::onPanEnded();
        if (strip->state() == PullDownAndRefreshWidget::ReleaseToUpdate) {
            ++refreshes;
            content->setDisabled(true);
            strip->setState(PullDownAndRefreshWidget::Updating);
        }
    }

    bool enabled;
    int refreshes = 0;
    PullDownAndRefreshWidget* strip;
    QWidget* content;
    ListViewWithEvents* list;
};
} // namespace softphone_test
