// The list panel of the new-chat flow: the search field and the list of parties to choose for a new chat.
#pragma once

#include "MainWindow/TabListView.h"

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif

#include <QString>

class ComposeChatDelegate;
class ComposeChatModel;

namespace Ui
{
class ComposeChatParticipantsListViewScreen;
}

// Lists the parties of recent conversations, or while text is typed the matching contacts and quick-dial entries (or
// the typed text); a click on a row chooses or un-chooses its party in the group chat selection. The recents come
// back when the history reports changed conversations and when the selection is cleared; the back button asks the
// tab to leave the flow. Owns its model and delegate. GUI thread; an event-history delegate while it lives; owned by
// its tab view through Qt parents.
class ComposeChatParticipantsListViewScreen : public TabListView, public EventHistoryDelegate
{
    Q_OBJECT

public:
    explicit ComposeChatParticipantsListViewScreen(QWidget* parent = nullptr);
    // Drops the row widgets while the list view still stands.
    ~ComposeChatParticipantsListViewScreen() override;

    QListView* listView() override;
    // The row widgets handle the clicks.
    void onItemSelected(const QModelIndex& index) override;
    // Changed conversations bring back the recents; the search field and the caption keep their state.
    void onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                         const qor::array_set<qor::string>& streamKeys) override;

    ComposeChatModel* model() const { return mModel; }
    ComposeChatDelegate* delegate() const { return mDelegate; }

signals:
    void groupChatSetupCanceled();

private slots:
    void on_searchField_textChanged(const QString& searchString);
    void on_backButton_clicked();

private:
    // Drops the row widgets, then resets the model to the text.
    void showSearch(const QString& text);

    Ui::ComposeChatParticipantsListViewScreen* ui;
    ComposeChatModel* mModel;
    ComposeChatDelegate* mDelegate;
};
