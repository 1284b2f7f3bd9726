// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_format.h"

#include "MainWindow/DialPadTabView.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "CallScreens/CallProgressScreen.h"
#include "CallScreens/CallTransferredScreen.h"
#include "Contacts/DialKeypad.h"
#include "Contacts/QuickDialViewScreen.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Utils/CallUtils.h"
#include "Utils/QtText.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace
{
// The identifiers of the current call groups; an empty set while the engine or its conference list
// does not exist.
qor::array_set<qor::string> groupIds()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk && sdk->calls && sdk->calls->conferences ? sdk->calls->conferences->groups()
                                                        : qor::array_set<qor::string>();
}

// A call not yet answered on either side, or just placed: what the user expects to see at once.
bool holdsNewCall(const qor::string& group)
{
    for (const Call::CallEventPointer& call : CallUtils::callsInGroup(group)) {
        const Call::State::Type state = CallUtils::callState(call);
        if (!Call::State::isTerminal(state) && state != Call::State::Established)
            return true;
    }
    return false;
}

// Quick dial is on unless the setting says "disabled": a missing key or any other value shows it.
bool isQuickDialShown()
{
    const PreferenceKeys::BasicKey* mode = PreferenceKeys::findKeyByName(qor::array_const_ref<char>("quickdialMode"));
    return !mode ||
           qor::array_const_ref<char>(PreferenceKeys::keyValue(*mode)) != qor::array_const_ref<char>("disabled");
}

// Leaves a trace in the log and changes no layout.
void logLayoutRequest(const char* signal, const qor::string& group)
{
    Logging::log(
        qor::formatted("DialPadTabView: %{} for group \"%{}\" is left to the main window's tabs\n", signal, group));
}
} // namespace

// Builds two columns: the active calls, keypad and quick dial at a fixed width of 320 on the left,
// and the call screen, which takes the remaining width, on the right. refreshTimer must not be
// null, since it is dereferenced for the active calls list.
DialPadTabView::DialPadTabView(QTimer* refreshTimer, QWidget* parent)
    : QWidget(parent),
      mActiveCalls(new ActiveCallsScreen(*refreshTimer, this)),
      mScreen(new CallProgressScreen(refreshTimer, this)),
      mKeypad(new DialKeypad),
      mColumn(new QVBoxLayout)
{
    setObjectName(QStringLiteral("DialPadTabView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QVBoxLayout* column = mColumn;
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(mActiveCalls);
    column->addWidget(mKeypad);
    column->addStretch();
    layout->addLayout(column);
    layout->addWidget(mScreen, 1);
    mActiveCalls->setFixedWidth(320);
    // The keypad keeps to the column's width.
    mKeypad->setFixedWidth(320);
    mActiveCalls->hide();
    mScreen->hide();
    // Groups that exist already are recorded as known, so the first repository change does not
    // take them for new ones.
    mKnownGroups = groupIds();
    // Creates the quick dial if the setting asks for it. This has to follow the filling of the
    // column, because the quick dial is inserted at a fixed index.
    onSettingsChanged();

    connect(mKeypad, &DialKeypad::onSendMessage, this, [](const QString& number) {
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->openConversationWith(number);
    });

    mActiveCalls->connectSelection();
    connect(mActiveCalls, &ActiveCallsScreen::activeCallsListViewOnActiveCallCountChanged, this,
            &DialPadTabView::sizeActiveCalls);
    connect(mActiveCalls, &ActiveCallsScreen::activeCallsListViewOnActiveCallSelected, this,
            &DialPadTabView::showCallGroup);
    // Keeps the list's selection on the group the call screen was configured for, whoever asked
    // for it. The later connection to the same signal then shows the screen, as Qt runs slots in
    // the order they were connected.
    connect(mScreen, &CallProgressScreen::onConfiguredForCallGroup, this, [this] {
        mActiveCalls->setSelectedCallGroupId(mScreen->callGroupId());
        mActiveCalls->selectCallGroup(mScreen->callGroupId());
    });

    connect(mScreen, &CallProgressScreen::callProgressScreenOnClose, this, &DialPadTabView::callProgressScreenOnClose);
    connect(mScreen, &CallProgressScreen::onConfiguredForCallGroup, this, [this] { setShown(true); });
    connect(this, &DialPadTabView::panelCollapsed, mScreen, &CallProgressScreen::onCollapsedPanel);
    connect(mScreen, &CallProgressScreen::callProgressSwitchToDialogLayout, this,
            &DialPadTabView::callProgressSwitchToDialogLayout);
    connect(mScreen, &CallProgressScreen::callProgressShowOrHideMessageStreamForActiveCall, this, [this](QWidget*) {
        logLayoutRequest("callProgressShowOrHideMessageStreamForActiveCall", mScreen->callGroupId());
    });
    connect(mScreen, &CallProgressScreen::callProgressShowCallProgressDialogForCall, this,
            &DialPadTabView::callProgressShowCallProgressDialogForCall);
    connect(mScreen, &CallProgressScreen::callProgressScreenOnAcceptTransferOffered, this,
            [](const Call::CallEventPointer& call) {
                logLayoutRequest("callProgressScreenOnAcceptTransferOffered", CallUtils::callGroupIdOf(call));
            });
    connect(mScreen, &CallProgressScreen::callProgressScreenOnRejectTransferOffered, this,
            [](const Call::CallEventPointer& call) {
                logLayoutRequest("callProgressScreenOnRejectTransferOffered", CallUtils::callGroupIdOf(call));
            });
    connect(mScreen, &CallProgressScreen::callProgressScreenOnConfrenceCallCreated, this,
            [this](const qor::string& group) {
                // For a group the screen already has, showCallGroup() does not configure it again,
                // so the selection is also set directly here.
                showCallGroup(group);
                mActiveCalls->setSelectedCallGroupId(group);
            });
}

DialPadTabView::~DialPadTabView()
{
    // The screen is made without a parent and gets one only when it joins the layout. Deleting it
    // here, before the base class deletes its children, covers both cases; a null pointer is
    // harmless.
    delete mTransferredScreen;
}

void DialPadTabView::showCallGroup(const qor::string& callGroupId)
{
    if (callGroupId.empty())
        return;
    // A different group is configured, and the handler of onConfiguredForCallGroup makes the
    // screen visible. The same group needs no second configuration, only showing.
    if (callGroupId != mScreen->callGroupId())
        mScreen->configureForCallGroup(callGroupId);
    else
        setShown(true);
}

void DialPadTabView::onCallRepositoryChanged()
{
    mActiveCalls->reload();
    const qor::array_set<qor::string> groups = groupIds();
    // A live call on display gives way only to a group with a new call. With A known and on
    // display, a new group B that is ringing is chosen, but a B that is already established leaves
    // A in place. With no live call on display, either B would be chosen.
    const bool showsLiveGroup = mShown && CallUtils::hasActiveCallInGroup(mScreen->callGroupId());
    qor::string chosen;
    for (const qor::string& group : groups)
        if (!mKnownGroups.contains(group) && CallUtils::hasActiveCallInGroup(group) &&
            (holdsNewCall(group) || !showsLiveGroup))
            chosen = group;
    // Replaced even when nothing was chosen, so a group is weighed as new only once; one that
    // disappears and comes back counts as new again. If several groups qualify, the last in the
    // set's order wins.
    mKnownGroups = groups;
    if (!chosen.empty())
        showCallGroup(chosen);
}

void DialPadTabView::stateChangedForCall(Call::State::Type state, const CallEventPointer&)
{
    mActiveCalls->onCallStateChanged(int(state));
}

void DialPadTabView::onSettingsChanged()
{
    // Nothing to do when the quick dial's presence already matches the setting, so repeated calls
    // are harmless.
    if (isQuickDialShown() == (mQuickDial != nullptr))
        return;
    if (mQuickDial) {
        // Deleting the widget also takes it out of the column's layout.
        delete mQuickDial;
        mQuickDial = nullptr;
        return;
    }
    mQuickDial = new QuickDialViewScreen(this);
    // At the bottom of the keypad's column, in the room the keypad leaves: it never makes the tab taller.
    mQuickDial->setFixedWidth(320);
    // Ignored makes the layout disregard the height the widget would like.
    mQuickDial->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    // Index 2 lies after the active calls (0) and the keypad (1) and before the trailing stretch.
    // That stretch has factor 0, so factor 1 gives the quick dial the spare height.
    mColumn->insertWidget(2, mQuickDial, 1);
}

void DialPadTabView::sizeActiveCalls(int callCount, int headerCount)
{
    // 64 pixels for a call and 40 for a header: two calls under one header give 168.
    mActiveCalls->setFixedHeight(64 * callCount + 40 * headerCount);
    mActiveCalls->setVisible(callCount > 0);
}

void DialPadTabView::callProgressScreenOnClose(QWidget*)
{
    mActiveCalls->setSelectedCallGroupId({});
    mActiveCalls->clearSelectionSilently();
    mScreen->clearScreen();
    setShown(false);
}

void DialPadTabView::showTransferredScreen()
{
    const Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    // Both parties of the transfer are needed; with either one absent the current screen stays.
    if (!redirection.getSource() || !redirection.getTarget())
        return;
    if (!mTransferredScreen) {
        mTransferredScreen = new CallTransferredScreen;
        connect(mTransferredScreen, &CallTransferredScreen::callTransferredScreenOnClose, this,
                &DialPadTabView::callTransferredScreenOnClose);
    }
    if (layout()->indexOf(mTransferredScreen) < 0)
        layout()->addWidget(mTransferredScreen);
    // Must come before the hide() below, because setShown(true) can make the call screen visible.
    // It also announces the change, since the transfer screen takes the call screen's place.
    setShown(true);
    mScreen->clearScreen();
    mScreen->hide();
    mTransferredScreen->show();
    mTransferredScreen->loadTransferParties();
}

CallTransferredScreen* DialPadTabView::transferredScreen() const
{
    return mTransferredScreen;
}

void DialPadTabView::callTransferredScreenOnClose()
{
    mTransferredScreen->hide();
    // showTransferredScreen() hid this widget directly and left mShown true, so setShown(true)
    // would return early without making it visible. If no call group is active, setShown(false)
    // hides it again.
    mScreen->show();
    const qor::string group = CallUtils::activeCallGroupId();
    if (group.empty())
        setShown(false);
    else
        showCallGroup(group);
}

void DialPadTabView::setShown(bool shown)
{
    // Asking again for the shown state only moves the keyboard focus to the call screen; no signal
    // is sent.
    if (shown == mShown) {
        if (shown)
            mScreen->setFocus();
        return;
    }
    // Set before the signal, so a slot that calls back with the same value meets the early return
    // instead of sending the signal again.
    mShown = shown;
    mScreen->setVisible(shown);
    emit callScreenVisibilityChanged(shown);
    if (shown) {
        followScreenHeight();
        mScreen->setFocus();
    }
}

void DialPadTabView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The native window may not exist while the tab is being constructed, so its screen changes
    // are connected on showing. UniqueConnection keeps repeated showings from adding further
    // connections.
    if (QWindow* handle = window()->windowHandle())
        connect(handle, &QWindow::screenChanged, this, &DialPadTabView::followScreen, Qt::UniqueConnection);
    followScreen();
}

void DialPadTabView::followScreen()
{
    QScreen* current = screen();
    // Moves the geometry connection from the old screen to the new one, so a resolution change on
    // a screen the window has left no longer reaches this tab.
    if (current != mWatchedScreen) {
        if (mWatchedScreen)
            disconnect(mWatchedScreen, &QScreen::geometryChanged, this, &DialPadTabView::followScreenHeight);
        mWatchedScreen = current;
        if (current)
            connect(current, &QScreen::geometryChanged, this, &DialPadTabView::followScreenHeight);
    }
    followScreenHeight();
}

void DialPadTabView::followScreenHeight()
{
    const QScreen* current = screen();
    const int height = current ? current->geometry().height() : 0;
    // Without a screen the height is 0 and the last sizes stay. An unchanged height is skipped, so
    // the frequent calls from showing and screen changes cost no new layout.
    if (height > 0 && height != mScreenHeight) {
        mScreenHeight = height;
        mScreen->adaptToScreenHeight(height);
        mKeypad->adaptToScreenHeight(height);
    }
}
