// The recents, calls and messages tabs of the main window: a conversation list beside the view of its choice.
#pragma once

#include "Conversations/EventStreamsModel.h"

#include <QWidget>

#include <memory>

class EventStreamsListViewScreen;
class QLabel;
class QStackedWidget;
class StreamDetailsViewScreen;

// Pairs the list of one `EventStreamType` with the conversation view of the same mode: the list's choice binds the
// view, its reloads refresh the view's header, the deletion of the chosen conversation closes the view and its
// busy-lamp signal reaches the view's header; until a conversation is chosen, and after the view closed, a placeholder
// of the mode takes the view's place. GUI thread; owned by the main window through Qt parents; owns the view.
class RecentsTabView : public QWidget
{
    Q_OBJECT

public:
    explicit RecentsTabView(EventStreamType type, QWidget* parent = nullptr);
    ~RecentsTabView() override;

    EventStreamsListViewScreen* listScreen() const { return mList; }
    StreamDetailsViewScreen* detailsScreen() const { return mDetails.get(); }
    QLabel* placeholder() const { return mPlaceholder; }
    // The view is shown rather than the placeholder.
    bool showsDetails() const;

public slots:
    void onEventStreamsListViewOnEventStreamSelected(EventStream eventStream, bool serverChange);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPlaceholder();

    EventStreamsListViewScreen* mList;
    std::unique_ptr<StreamDetailsViewScreen> mDetails;
    QStackedWidget* mStack;
    QLabel* mPlaceholder;
};
