// The main window's dial-pad tab, in the least form that hosts the call screen.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "core/qor_array_set.h"
#include "core/qor_string.h"
#endif

#include "MainWindow/TabView.h"

#include <QPointer>
#include <QWidget>

class ActiveCallsScreen;
class CallProgressScreen;
class CallTransferredScreen;
class DialKeypad;
class QVBoxLayout;
class QuickDialViewScreen;
class QScreen;
class QTimer;

// Hosts the one call screen, made with the main window's refresh timer: it configures the screen for the group the
// main window asks to show and for a new call group the engine reports, hands it the height of its screen whenever
// that changes, and takes it away when it asks to be closed; `callScreenVisibilityChanged` tells the main window to
// show the tab as its content or to take it away. While a transfer's parties are shown, the transferred screen takes
// the call screen's place. The screen's layout requests are logged and go no further for now. While a call is live, a
// column on the left lists the active calls: picking a group there shows it on the screen, and the list selects the
// group the screen shows. Below the column, the dial keypad takes numbers; a number it hands over for a message opens a
// conversation with it. Below the keypad the quick-dial list calls its entries while no group is shown, unless
// "quickdialMode" is "disabled". Main thread; a child of the main window, which owns it.
class DialPadTabView : public QWidget, public CallsDelegate, public SettingsDelegate
{
    Q_OBJECT

public:
    DialPadTabView(QTimer* refreshTimer, QWidget* parent = nullptr);
    ~DialPadTabView() override;

    CallProgressScreen* callProgressScreen() const { return mScreen; }
    ActiveCallsScreen* activeCallsScreen() const { return mActiveCalls; }
    DialKeypad* dialKeypad() const { return mKeypad; }
    // Null while "quickdialMode" is "disabled".
    QuickDialViewScreen* quickDialScreen() const { return mQuickDial; }
    // Configures the screen for the group unless it already shows it, and shows it.
    void showCallGroup(const qor::string& callGroupId);
    // Whether the screen shows a group.
    bool showsCallScreen() const { return mShown; }
    // In place of the call screen, which is cleared, the redirect flow's source and target for three seconds; then
    // the first live group, or no call screen. Nothing without both calls of the flow.
    void showTransferredScreen();
    // Null until the first transfer is shown.
    CallTransferredScreen* transferredScreen() const;

    // A group that was not there before and holds a new call (or any live call while the screen shows none) is
    // shown.
    void onCallRepositoryChanged() override;
    // The active calls list follows every call's state.
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    // The quick-dial list comes or goes with "quickdialMode".
    void onSettingsChanged() override;

signals:
    void callScreenVisibilityChanged(bool shown);
    // The screen's requests for a compact window, for the main window.
    void callProgressSwitchToDialogLayout(QWidget* sender, qor::string callGroupId);
    void callProgressShowCallProgressDialogForCall(Call::CallEventPointer callEvent);
    void panelCollapsed(TabView::Panel panel);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void callProgressScreenOnClose(QWidget* sender);
    void callTransferredScreenOnClose();
    void setShown(bool shown);
    // Watches the geometry of the screen this tab is on, and follows its height.
    void followScreen();
    // Hands the call screen and the keypad the height of the screen this tab is on when it changed.
    void followScreenHeight();
    // Sized for the rows, shown while a call is live.
    void sizeActiveCalls(int callCount, int headerCount);

    ActiveCallsScreen* mActiveCalls;
    CallProgressScreen* mScreen;
    // Made without a parent and placed under the active calls column, which takes it as a child.
    DialKeypad* mKeypad;
    QVBoxLayout* mColumn;
    QuickDialViewScreen* mQuickDial = nullptr;
    QPointer<QScreen> mWatchedScreen;
    // Made once, without a parent, and put into this tab's layout when first shown.
    QPointer<CallTransferredScreen> mTransferredScreen;
    qor::array_set<qor::string> mKnownGroups;
    int mScreenHeight = -1;
    bool mShown = false;
};
