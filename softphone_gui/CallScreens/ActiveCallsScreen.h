// The list of active calls that the main window's tabs show beside their content while calls exist.
#pragma once

#include "MainWindow/TabListView.h"

#include <QItemSelection>

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "core/qor_string.h"
#endif

#include <cstdint>

class ActiveCallsDelegate;
class ActiveCallsModel;
class QTimer;

namespace Ui
{
class ActiveCallsScreen;
}

// Owns the active calls model and its delegate; rebuilds the rows when the calls change (`reload`, and a call's end
// in `onCallStateChanged`), lets ringing rows pulse while some call rings in, turns the engine's busy-lamp events into
// `blfStatusChanged()` while the busy lamp is on, and tells its owner the group the user selected and how many rows
// the list holds. Reports selections only once its owner calls `connectSelection`. GUI thread; owned by its tab view
// through Qt parents; the refresh timer outlives it.
class ActiveCallsScreen : public TabListView, public ContactsDelegate
{
    Q_OBJECT

public:
    ActiveCallsScreen(QTimer& refreshTimer, QWidget* parent = nullptr);
    // Drops the row widgets while the list view still stands.
    ~ActiveCallsScreen() override;

    // Rebuilds the rows, reports the counts and selects the selected group again when it is still listed.
    void reload();
    void onCallStateChanged(int newState);
    // Selects the group's row when it is listed.
    void selectCallGroup(const qor::string& callGroupId);
    // Only stores the id.
    void setSelectedCallGroupId(const qor::string& callGroupId);
    const qor::string& selectedCallGroupId() const { return mSelectedCallGroupId; }
    // Clears the selection without telling the owner.
    void clearSelectionSilently();
    void connectSelection();
    int activeCallsCount() const;
    int headerCount() const;
    // The current pulse opacity of ringing rows, 0.99 at start.
    double opacity() const { return mOpacity; }
    // One step of the pulse.
    void pulseStep();
    bool isPulsing() const;

    QListView* listView() override;
    void onItemSelected(const QModelIndex& index) override;
    void onDialogEvent(const qor::string& text) override;

signals:
    void activeCallsListViewOnActiveCallSelected(const qor::string& callGroupId);
    void activeCallsListViewOnActiveCallCountChanged(int activeCallsCount, int activeCallsHeaderCount);
    void blfStatusChanged();
    void refreshCalls();

public slots:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

private:
    void rebuild();

    ActiveCallsModel* mModel;
    ActiveCallsDelegate* mDelegate;
    qor::string mSelectedCallGroupId;
    Ui::ActiveCallsScreen* ui;
    QTimer* mBlinkTimer;
    int mPulseInterval = 100;
    double mMaxOpacity = 0.99;
    double mMinOpacity = 0.2;
    double mOpacityStep = 0.079;
    double mOpacity = 0.99;
    bool mFadingOut = true;
    int32_t mQuickDialObserver = 0;
};
