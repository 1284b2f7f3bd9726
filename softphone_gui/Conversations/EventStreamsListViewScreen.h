// The recents, calls and messages lists: the conversations of the event history with their rows, their context
// menu, the pull-down fetch of new messages and the messaging activation panel.
#pragma once

#include "Conversations/EventStreamsModel.h"
#include "Widgets/PullDownHandler.h"
#include "Widgets/RecyclingListDelegate.h"

#include <QModelIndex>
#include <QPoint>
#include <QString>

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#endif

#include <cstdint>
#include <functional>
#include <memory>

class EventStreamsListViewScreen;
class MessageActivationWidget;
class QAction;
class QListView;

namespace Softphone::Messaging
{
class CancelableHandle;
}

namespace Ui
{
class EventStreamsListViewScreen;
}

// The row delegate of a conversation list as its screen drives it: the shown rows of one conversation bound again,
// and every row released before a reload. GUI thread; owned by its screen.
class EventStreamRowsDelegate : public RecyclingListDelegate
{
public:
    // Rebinds the shown rows whose conversation has the entry's key.
    virtual void refreshStream(const EventStream& stream) = 0;
};

// Lists the conversations of one type, newest first, and keeps the list in step with the history, the quick-dial
// entries and the busy lamps; remembers the chosen conversation by key across reloads and key changes, and tells the
// tab beside it. While the active account's incoming transport can fetch, pulling the list down fetches new messages;
// while messaging is not active (not for the calls list), a panel leads through the provider's activation page. GUI
// thread; owned by its tab view through Qt parents; a history, contacts and settings delegate while it lives.
class EventStreamsListViewScreen : public PullDownHandler,
                                   public EventHistoryDelegate,
                                   public ContactsDelegate,
                                   public SettingsDelegate
{
    Q_OBJECT

public:
    // Makes the row delegate over the screen's model; without one the list keeps the view's own delegate.
    using RowsFactory =
        std::function<std::unique_ptr<EventStreamRowsDelegate>(EventStreamsModel*, EventStreamsListViewScreen*)>;

    explicit EventStreamsListViewScreen(EventStreamType type, QWidget* parent = nullptr, RowsFactory rows = {});
    // Leaves the quick-dial storage and the activation agent, and silences a running fetch.
    ~EventStreamsListViewScreen() override;

    EventStreamType streamType() const { return mStreamType; }
    EventStreamsModel* model() const { return mModel.get(); }
    // The key of the chosen conversation; empty before the first choice.
    const qor::string& currentStreamKey() const { return mCurrentStreamKey; }

    // Remembers the conversation's key and selects its row, refreshing the model first when it is not listed.
    void selectStream(const EventStream& stream);
    bool isCurrentStream(const EventStream& stream) const;
    // Releases the rows, refreshes the model, selects the remembered row again and says so.
    void reloadList();
    // Shows, fills or hides the activation panel by the agent's state; hidden for the calls list.
    void updateActivationPanel();
    // The provider's page for an inactive account with a page address, filled for the active account.
    bool openActivationPage();
    MessageActivationWidget* activationWidget() const { return mActivationWidget.get(); }

    QListView* listView() override;
    void onItemSelected(const QModelIndex& index) override;
    bool isPullDownEnabled() override;

    // The changed conversations are rebound, or the list reloaded when one came, went or moved.
    void onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                         const qor::array_set<qor::string>& streamKeys) override;
    void onDialogEvent(const qor::string& uri) override;
    void onSettingsChanged() override;

signals:
    // `serverChange`: the engine moved the chosen conversation to another key.
    void eventStreamsListViewOnEventStreamSelected(EventStream eventStream, bool serverChange);
    void eventStreamListReloaded();
    // The chosen conversation was deleted from its context menu.
    void eventStreamListOnCurrentStreamDeleted();
    void blfStatusChanged();
    // The numbers of a row, for a new contact.
    void contactCreationRequest(qor::string uri);

public slots:
    void showContextMenu(QPoint pos);
    void onContextMenuItemTapped(QAction* menuAction);
    void onStreamsListRightBtnClick(QModelIndex index);
    void on_messageActivationButton_clicked();
    void onPanEnded() override;

private:
    void selectStreamByKey(const qor::string& key, bool serverChange);
    void selectRowOf(const qor::string& key);
    void onFetchFinished(bool fetched);
    void takeActivationCallback();

    std::unique_ptr<Ui::EventStreamsListViewScreen> ui;
    std::unique_ptr<EventStreamsModel> mModel;
    std::unique_ptr<EventStreamRowsDelegate> mDelegate;
    qor::string mCurrentStreamKey;
    bool mPullDownEnabled = false;
    std::unique_ptr<MessageActivationWidget> mActivationWidget;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> mFetchHandle;
    EventStreamType mStreamType;
    int32_t mQuickDialObserver = -1;
};
