// The recents, calls and messages tabs of the main window: a conversation list beside the view of its choice.
#pragma once

#include "Conversations/EventStreamsModel.h"

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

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

public:
    EventStreamType type() const { return mType; }
    // Reads the conversation list again.
    void refresh();
    // Whether the tab's search-and-compose bar takes input; on at first.
    void setSearchAndComposeEnabled(bool enabled) { mSearchAndComposeEnabled = enabled; }
    bool isSearchAndComposeEnabled() const { return mSearchAndComposeEnabled; }
    // Whether the view shows the conversation of the key.
    bool showsStream(const QString& streamKey) const;
    // Chooses the conversation of the key in the list and opens it in the view, also one the list does not hold;
    // nothing for a key of no conversation.
    void openStream(const QString& streamKey);

signals:
    void startGroupChat();
    void activeCallsListViewOnActiveCallSelected(qor::string callGroupId);
    void contactCreationRequest(qor::string number);

private:
    void showPlaceholder();

    EventStreamsListViewScreen* mList;
    std::unique_ptr<StreamDetailsViewScreen> mDetails;
    QStackedWidget* mStack;
    QLabel* mPlaceholder;
    EventStreamType mType;
    bool mSearchAndComposeEnabled = true;
};
