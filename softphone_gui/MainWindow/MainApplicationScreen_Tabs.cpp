// The main window's pages, side panel, tab buttons and badges.
// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Bridge/Rtp_Bridge_Controller_Linux.h"
#include "Context/Softphone_Context.h"
#include "Messaging/Messaging_Incoming.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Badges.h"
#include "core/qor_incident.h"

#include "MainWindow/MainApplicationScreen.h"
#include "ui_MainApplicationScreen.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "Conversations/EventStreamsModel.h"
#include "MainWindow/ContactsTabView.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/GroupChatTabView.h"
#include "MainWindow/RecentsTabView.h"
#include "MainWindow/SidePanelWidgets.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallManager/CallManager.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "Widgets/TabButton.h"
#include "Widgets/ToolBar.h"
#include "Widgets/ToolTipButton.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLayout>
#include <QToolBar>

#include <algorithm>

namespace
{
using SystemUtils::TabId;

// The tooltip keys of the tab ids.
const char* const tabTitleKeys[] = {"tab_browser",  "tab_browser0", "tab_browser1",     "tab_browser2",
                                    "tab_browser3", "tab_browser4", "tab_conferencing", "tab_contacts",
                                    "tab_keypad",   "tab_history",  "tab_messages"};

// The id is a bare index into the key table, so it must lie between 0 and 10, and the table must
// keep the order of the TabId values. A new id needs its key at the same position.
QString tabTitle(int id)
{
    return GuiTranslate::translate(tabTitleKeys[id]);
}

// The history's unread events of the list type: 0 every conversation, 1 calls, 2 messages.
uint32_t unreadUnder(EventStreamType type)
{
    // The clamp comes before the cast because a negative total would wrap: -1 would turn into a
    // badge of 4294967295.
    return uint32_t(std::max(0, EventStreamUtils::totalUnreadCount(type)));
}

QString badgeText(uint32_t count)
{
    // A count of 0 gives an empty text instead of "0", so a tab with nothing unread has no number
    // to show.
    return count == 0 ? QString() : QString::number(count);
}

// Reaches just the items already in the layout, so it has to run after the last addWidget of a
// toolbar; anything added later keeps its default alignment.
void centreItems(QToolBar* toolBar)
{
    QLayout* layout = toolBar->layout();
    for (int i = 0; i < layout->count(); ++i)
        layout->itemAt(i)->setAlignment(Qt::AlignHCenter);
}
} // namespace

// Makes the long-lived pages as hidden children of the container; showPage later picks the one to
// show. It has to run before createTabButtons, which registers browser tabs with the web widget.
// The conferencing page and the group chat page are not made here but when they are first needed.
void MainApplicationScreen::createTabViews()
{
    QWidget* container = mUi->tabViewContainer;
    if (!mWebWidget)
        mWebWidget = new WebWidget(
            PreferenceStorage().readString("webviewNavBarMode") != qor::array_const_ref<char>("off"), container);
    mWebWidget->hide();
    // Sets the interval without starting the timer. The dial pad and contacts views get the same
    // timer, so their call displays tick together.
    mCallRefreshTimer.setInterval(1000);
    mDialPadTabView = new DialPadTabView(&mCallRefreshTimer, container);
    mDialPadTabView->hide();
    connect(mDialPadTabView, &DialPadTabView::callScreenVisibilityChanged, this,
            &MainApplicationScreen::showDialPadTab);
    connect(mDialPadTabView, &DialPadTabView::callProgressSwitchToDialogLayout, this,
            &MainApplicationScreen::callProgressSwitchToDialogLayout);
    connect(mDialPadTabView, &DialPadTabView::callProgressShowCallProgressDialogForCall, this,
            &MainApplicationScreen::callProgressShowCallProgressDialogForCall);
    // Without the contacts tab the pointer stays null, and the code that uses this view has to
    // test for that, as showPage and createHistoryTabView do.
    if (SystemUtils::isTabEnabled(TabId::Contacts)) {
        mContactsTabView = new ContactsTabView(&mCallRefreshTimer, container);
        mContactsTabView->hide();
        mContactsTabView->setSearchAndComposeEnabled(false);
        connect(mContactsTabView, &ContactsTabView::showAccountBindingScreen, this,
                [this] { showSettingsScreen(QStringLiteral("Accounts"), 0); });
        // The window is the context object of this connection, so sender() inside the lambda is
        // the view that emitted the signal. selectActiveCall needs it to find the list whose
        // selection it clears.
        connect(mContactsTabView, &ContactsTabView::activeCallsListViewOnActiveCallSelected, this,
                [this](const qor::string& group) { selectActiveCall(group, sender()); });
    }
    // Comes after the contacts view because createHistoryTabView connects to that view; made
    // earlier, it would find a null pointer and leave out the connection.
    mHistoryTabView = createHistoryTabView();
    mMessagesTabView = new RecentsTabView(EventStreamType::Messages, container);
    mMessagesTabView->setObjectName(QStringLiteral("messagesTabView"));
    mMessagesTabView->hide();
    connect(mMessagesTabView, &RecentsTabView::startGroupChat, this, [this] { showPage(GroupChatPage); });
    connect(mMessagesTabView, &RecentsTabView::activeCallsListViewOnActiveCallSelected, this,
            [this](const qor::string& group) { selectActiveCall(group, sender()); });
}

RecentsTabView* MainApplicationScreen::createHistoryTabView()
{
    // The history lists calls alone when messages have a tab of their own or messaging is
    // unavailable. Only with messaging available and no messages tab does it list both.
    const bool callsOnly = SystemUtils::isMessagesTabEnabled() || !Softphone::Gui::isMessagingAvailable();
    auto* view = new RecentsTabView(callsOnly ? EventStreamType::Calls : EventStreamType::All, mUi->tabViewContainer);
    view->setObjectName(QStringLiteral("historyTabView"));
    view->hide();
    connect(view, &RecentsTabView::startGroupChat, this, [this] { showPage(GroupChatPage); });
    connect(view, &RecentsTabView::activeCallsListViewOnActiveCallSelected, this,
            [this](const qor::string& group) { selectActiveCall(group, sender()); });
    // Qt runs slots in the order they were connected, so the contacts page is shown and refreshed
    // first, and then the contacts view receives the request made below. Swapping the two
    // connections would let the refresh come after the request.
    connect(view, &RecentsTabView::contactCreationRequest, this, [this] { showPage(ContactsPage); });
    if (mContactsTabView)
        connect(view, &RecentsTabView::contactCreationRequest, mContactsTabView,
                &ContactsTabView::contactCreationRequest);
    return view;
}

// Shared by the contacts, history and messages views. Only a contacts view passes the cast, and
// its active-call selection is cleared once the call is on the dial pad page; for the other two
// the cast gives null and their lists are left as they are.
void MainApplicationScreen::selectActiveCall(const qor::string& callGroupId, QObject* sender)
{
    showPage(DialPadPage);
    mDialPadTabView->showCallGroup(callGroupId);
    if (auto* list = qobject_cast<ContactsTabView*>(sender); list && list->activeCallsScreen())
        list->activeCallsScreen()->clearSelectionSilently();
}

void MainApplicationScreen::createTabButtons()
{
    mTabButtons.clear();
    // Addresses are matched to browser tabs by position: "a,b" gives a to browser0 and b to
    // browser1. The comma is the separator, so it cannot be part of an address.
    const QStringList urls = PreferenceStorage().readString("customTabUrl").empty()
                                 ? QStringList()
                                 : QtText::fromUtf8(PreferenceStorage().readString("customTabUrl")).split(u',');
    int counter = 0;
    for (const TabId tab : SystemUtils::tabOrder()) {
        const int id = int(tab);
        // Relies on the enum order: each browser id lies below Conferencing, and the tabs from
        // Conferencing on have a fixed name and no address.
        if (id >= int(TabId::Conferencing)) {
            const QString name = tabKindName(id);
            mTabButtons.append(new TabButton(id, name, tabTitle(id), this));
            continue;
        }
        // Plain Browser entries are numbered as they come, so two of them become browser0 and
        // browser1. A numbered entry carries its own index, one less than its id: id 3 gives
        // browser2, wherever it stands in the tab order.
        const int index = tab == TabId::Browser ? counter++ : id - 1;
        const QString name = QStringLiteral("browser%1").arg(index);
        // A tab without an address of its own gets an empty one: its button shows and opens nothing.
        const QString url = urls.value(index);
        mWebWidget->registerTab(name, QUrl(url));
        mTabButtons.append(new TabButton(index, name, tabTitle(id), url, this));
    }
    // Runs after the loop because the panel places the buttons it finds in mTabButtons at that
    // moment.
    createSidePanel();
    // The default context menu of a QMainWindow lists its toolbars and lets the user hide them,
    // which would take away the side panel.
    setContextMenuPolicy(Qt::NoContextMenu);
}

// Builds the panel from two vertical toolbars in the left area: the logo and tab buttons in the
// first, the do-not-disturb and settings buttons and the user's line in the second. Adding a
// button to a toolbar also makes the toolbar its parent in place of the window.
void MainApplicationScreen::createSidePanel()
{
    mTopToolBar = new ToolBar(this);
    mTopToolBar->setObjectName(QStringLiteral("MainApplicationTopToolBar"));
    mTopToolBar->setOrientation(Qt::Vertical);
    mTopToolBar->setMovable(false);
    mTopToolBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    mCompanyAvatar = new CompanyAvatar(mTopToolBar);
    mTopToolBar->addWidget(mCompanyAvatar);
    for (TabButton* button : mTabButtons) {
        QAction* action = mTopToolBar->addWidget(button);
        if (button->kind() == int(TabId::Conferencing))
            mConferencingAction = action;
        // All tab buttons share this one slot, which tells them apart by sender().
        connect(button, &TabButton::buttonClicked, this, &MainApplicationScreen::onTabButtonClicked);
    }
    addToolBar(Qt::LeftToolBarArea, mTopToolBar);
    centreItems(mTopToolBar);
    // A widget inside a QToolBar is shown or hidden through the action that addWidget returned;
    // calling hide() on the button itself does not work. That is why the action is kept.
    if (mConferencingAction)
        mConferencingAction->setVisible(CallManager::isConferencingAvailable());

    mBottomToolBar = new QToolBar(this);
    mBottomToolBar->setObjectName(QStringLiteral("MainApplicationBottomToolBar"));
    mBottomToolBar->setOrientation(Qt::Vertical);
    mBottomToolBar->setMovable(false);
    mBottomToolBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* spacer = new QWidget(mBottomToolBar);
    // The spacer takes up the spare height of the toolbar and so pushes the buttons after it to
    // the lower end; at least 20 pixels of it remain in a low window.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    spacer->setMinimumHeight(20);
    mBottomToolBar->addWidget(spacer);

    mDoNotDisturbButton = new ToolTipButton(mBottomToolBar);
    mDoNotDisturbButton->setObjectName(QStringLiteral("doNotDisturbButton"));
    mSettingsButton = new SidePanelOtherButton(mBottomToolBar);
    mSettingsButton->setObjectName(QStringLiteral("settingsButton"));
    mSettingsButton->setToolTip(GuiTranslate::translate("settings"));
    // The button gets no text here, so the tooltip also serves as the name that screen readers
    // announce.
    mSettingsButton->setAccessibleName(mSettingsButton->toolTip());
    // The cast gives both elements of the braced list one type; with two different pointer types
    // the loop would not compile.
    for (SidePanelOtherButton* button : {static_cast<SidePanelOtherButton*>(mDoNotDisturbButton), mSettingsButton}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Equal minimum and maximum sizes pin the button at 40 by 40 pixels, whatever its size
        // hint says.
        button->setMinimumSize(40, 40);
        button->setMaximumSize(40, 40);
        button->setIconSize(QSize(40, 40));
        button->setFlat(true);
        mBottomToolBar->addWidget(button);
    }
    mSettingsButton->setBadgeVisible(false);
    connect(mDoNotDisturbButton, &QPushButton::clicked, this, &MainApplicationScreen::dndClicked);
    connect(mSettingsButton, &QPushButton::clicked, this, &MainApplicationScreen::openSettings);
    mLoggedUserInfo = new LoggedUserInfoWidget(mBottomToolBar);
    mBottomToolBar->addWidget(mLoggedUserInfo);
    addToolBar(Qt::LeftToolBarArea, mBottomToolBar);
    centreItems(mBottomToolBar);
}

TabButton* MainApplicationScreen::tabButton(const QString& name) const
{
    for (TabButton* button : mTabButtons)
        if (button->name() == name)
            return button;
    return nullptr;
}

QWidget* MainApplicationScreen::tabViewContainer() const
{
    return mUi->tabViewContainer;
}

// Answers with a page number but does not show it. For a browser tab it also loads the tab into
// the web widget, so the buttons must exist by then. A browser name that matches no button is
// logged and falls back to the dial pad.
int MainApplicationScreen::resolveInitialPage()
{
    const QString initialTab = QtText::fromUtf8(PreferenceStorage().readString("initialTab"));
    const int page = SystemUtils::initialTabPage(initialTab);
    if (page != BrowserPage)
        return page;
    if (TabButton* button = tabButton(initialTab)) {
        openBrowserTab(button);
        return BrowserPage;
    }
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("MainApplicationScreen could not resolve initial tab")
            .attribute("Initial tab", QtText::toUtf8(initialTab));
    return DialPadPage;
}

void MainApplicationScreen::openBrowserTab(TabButton* button)
{
    const QUrl url = button->url();
    if (!url.isEmpty())
        mWebWidget->showTab(url, button->name(), button->title());
}

void MainApplicationScreen::showPage(int page)
{
    // Going from history (5) to group chat (6) leaves 6 as current and 5 as previous, and 5 is
    // where cancelling the group chat setup returns to.
    mPreviousPage = mCurrentPage;
    mCurrentPage = page;
    // Taking a widget out of a layout does not hide it, so each page is hidden explicitly. The
    // contacts and conferencing views may be null here.
    for (QWidget* view : std::initializer_list<QWidget*>{mHistoryTabView, mMessagesTabView, mContactsTabView,
                                                         mDialPadTabView, mWebWidget, mConferencingWidget})
        if (view)
            view->hide();
    delete mGroupChatTabView;
    mGroupChatTabView = nullptr;
    // A widget can hold only one layout, so the old one must go before the new one is made below.
    // Deleting a layout leaves the widgets in it alive, and the pages survive the switch.
    delete mUi->tabViewContainer->layout();

    QWidget* shown = nullptr;
    // Stays -1 for a page without a tab kind of its own to highlight: the browser page, whose
    // button is found by name, the group chat and an unknown page number.
    int highlighted = -1;
    switch (page) {
    case DialPadPage:
    case TransferPage:
        shown = mDialPadTabView;
        highlighted = int(TabId::Keypad);
        break;
    case BrowserPage:
        shown = mWebWidget;
        break;
    case ConferencingPage:
        shown = mConferencingWidget;
        highlighted = int(TabId::Conferencing);
        break;
    case ContactsPage:
        shown = mContactsTabView;
        highlighted = int(TabId::Contacts);
        // The list pages are refreshed each time they are shown. Only this one needs a null test,
        // since createTabViews makes the history and messages views unconditionally.
        if (mContactsTabView)
            mContactsTabView->refresh();
        break;
    case HistoryPage:
        shown = mHistoryTabView;
        highlighted = int(TabId::History);
        mHistoryTabView->refresh();
        break;
    case GroupChatPage:
        // Made anew on each visit, so nothing from an earlier group chat setup carries over.
        mGroupChatTabView = new GroupChatTabView(mUi->tabViewContainer);
        mGroupChatTabView->setObjectName(QStringLiteral("groupChatTabView"));
        mGroupChatTabView->setSearchAndComposeEnabled(false);
        connect(mGroupChatTabView, &GroupChatTabView::groupChatSetupCanceled, this,
                [this] { showPage(mPreviousPage); });
        shown = mGroupChatTabView;
        break;
    case MessagesPage:
        shown = mMessagesTabView;
        highlighted = int(TabId::Messages);
        mMessagesTabView->refresh();
        break;
    default:
        break;
    }
    auto* layout = new QHBoxLayout(mUi->tabViewContainer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (shown) {
        layout->addWidget(shown);
        shown->show();
    }
    // Browser buttons share kind 0, so on the browser page the name of the current web tab
    // decides. Other pages with a tab are matched by kind. With no match to make, as on the group
    // chat page, every button but the keypad's is cleared, and that one keeps the state it had.
    for (TabButton* button : mTabButtons) {
        if (page == BrowserPage)
            button->setSelected(button->kind() == 0 && button->name() == mWebWidget->currentTabName());
        else if (highlighted >= 0)
            button->setSelected(button->kind() == highlighted);
        else if (button->kind() != int(TabId::Keypad))
            button->setSelected(false);
    }
    // Only page 0 counts as an active keypad; the transfer page shows the same view but reports
    // false. Without a context, or with a bridge controller of another type, nobody is told.
    if (Softphone::Context* context = Softphone::Context::current())
        if (auto* controller = dynamic_cast<Rtp::Bridge::Controller*>(context->getBridgeController()))
            controller->setKeypadActive(page == DialPadPage);
}

// Finds the button through sender(), so a direct call, which has no sender, does nothing.
void MainApplicationScreen::onTabButtonClicked()
{
    auto* button = qobject_cast<TabButton*>(sender());
    if (!button)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("User selected application tab to open")
            .attribute("Tab clicked", QtText::toUtf8(tabKindName(button->kind())));
    // With this preference set, a browser tab opens in the system's browser, and the window keeps
    // its current page and highlight.
    if (button->kind() == 0 && PreferenceStorage().readBool("externalBrowserTab")) {
        if (const QUrl url = button->url(); !url.isEmpty())
            QDesktopServices::openUrl(url);
        return;
    }
    mWebWidget->hide();
    switch (button->kind()) {
    case 0:
        // The tab is opened before the page is shown because showPage highlights the button named
        // by the web widget's current tab; the other way round it would go by the previous tab.
        openBrowserTab(button);
        showPage(BrowserPage);
        break;
    case int(TabId::Conferencing):
        // The conferencing widget is made on the first click and then kept. Its signals are
        // connected inside this test so that further clicks do not connect them again and run the
        // slots several times.
        if (!mConferencingWidget) {
            mConferencingWidget = new ConferencingWidget(mUi->tabViewContainer);
            connect(mConferencingWidget, &ConferencingWidget::windowCrashed, this,
                    &MainApplicationScreen::onConferencingCrashed);
            connect(mConferencingWidget, &ConferencingWidget::maximiseWindow, this, &QWidget::showMaximized);
            connect(mConferencingWidget, &ConferencingWidget::unmaximiseWindow, this, &QWidget::showNormal);
        }
        // Runs on every click, not just the first, so a widget kept after a crash passes through
        // here again before it is shown.
        mConferencingWidget->ensureWebView();
        showPage(ConferencingPage);
        break;
    case int(TabId::Contacts):
        showPage(ContactsPage);
        break;
    case int(TabId::Keypad):
        showPage(DialPadPage);
        break;
    case int(TabId::History):
        showPage(HistoryPage);
        break;
    case int(TabId::Messages):
        showPage(MessagesPage);
        break;
    default:
        break;
    }
}

// Leaves the crashed page for the contacts page, provided the tab order has a conferencing button.
// The conferencing widget is not deleted, and the next click on its tab uses it again.
void MainApplicationScreen::onConferencingCrashed()
{
    for (TabButton* button : mTabButtons)
        if (button->kind() == int(TabId::Conferencing)) {
            button->setSelected(false);
            showPage(ContactsPage);
            return;
        }
}

void MainApplicationScreen::updateTabBadges()
{
    // Set before the transport is checked, so that the early return below leaves it true; it turns
    // false only when the counts are about to be read.
    mBadgeUpdatePending = true;
    Softphone::Context* context = Softphone::Context::current();
    if (PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr) {
        const qor::stable_string account = settings->getActiveAccountId();
        Registrator::Agents* agents = context->getAgents();
        const Softphone::Messaging::IncomingTransport::Base* transport =
            agents && !account.empty() ? agents->getIncomingTransport(account) : nullptr;
        // While the transport is busy no badge is touched, those of the browser tabs included: all
        // keep their old text until the retry. With no active account there is no transport to
        // wait for, and the counts are read at once.
        if (transport && transport->isBusy()) {
            scheduleBadgeRetry();
            return;
        }
    }
    mBadgeUpdatePending = false;
    const Softphone::BadgeManager* badges = context ? context->getBadgeManager() : nullptr;
    TabButton* history = nullptr;
    TabButton* messages = nullptr;
    for (TabButton* button : mTabButtons) {
        // Kept in a local because the view passed to count() points into these bytes.
        const QByteArray name = button->name().toUtf8();
        if (button->kind() == int(TabId::Conferencing))
            button->setNotificationText(badgeText(badges ? uint32_t(badges->count("conferencing", {})) : 0));
        else if (button->kind() <= int(TabId::Browser4))
            button->setNotificationText(
                badgeText(badges ? uint32_t(badges->count(QtText::viewOf(name), "browser")) : 0));
        else if (button->kind() == int(TabId::History))
            history = button;
        else if (button->kind() == int(TabId::Messages))
            messages = button;
    }
    if (!history)
        return;
    // With a messages tab the unread calls and messages go to separate badges; without one, the
    // history badge carries the total of all conversations.
    if (SystemUtils::isMessagesTabEnabled()) {
        history->setNotificationText(badgeText(unreadUnder(EventStreamType::Calls)));
        if (messages)
            messages->setNotificationText(badgeText(unreadUnder(EventStreamType::Messages)));
    } else {
        history->setNotificationText(badgeText(unreadUnder(EventStreamType::All)));
    }
}

void MainApplicationScreen::scheduleBadgeRetry()
{
    // Calls that arrive while a retry is waiting are absorbed by it: ten updates within the same
    // 500 ms still lead to one retry, and they do not push it back.
    if (mBadgeRetryPosted)
        return;
    mBadgeRetryPosted = true;
    // The flag is cleared before the update runs because that update may find the transport still
    // busy and schedule again; with the flag still set, the guard above would refuse and the
    // retries would stop. A transport busy for 1200 ms is thus tried at about 500, 1000 and 1500
    // ms, and the last try reads the counts.
    mBadgeRetry.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                              mBadgeRetryPosted = false;
                                              updateTabBadges();
                                          })));
    mBadgeRetry.notify_after(500);
}
