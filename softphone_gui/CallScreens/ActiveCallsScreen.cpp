// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_State.h"
#include "Context/Softphone_Context.h"
#include "QuickDial/QuickDial_Storage.h"

#include "CallScreens/ActiveCallsScreen.h"

#include "CallScreens/ActiveCallsDelegate.h"
#include "CallScreens/ActiveCallsModel.h"
#include "Utils/BlfStatusHandler.h"
#include "Utils/CallUtils.h"
#include "Utils/WidgetUtils.h"

#include "ui_ActiveCallsScreen.h"

#include <QTimer>

namespace
{
// Null without a current context; both the constructor and the destructor allow for that.
Softphone::QuickDial::Storage* quickDialStorage()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getQuickDialStorage() : nullptr;
}
} // namespace

ActiveCallsScreen::ActiveCallsScreen(QTimer& refreshTimer, QWidget* parent)
    : TabListView(parent),
      mModel(new ActiveCallsModel),
      mDelegate(nullptr),
      ui(new Ui::ActiveCallsScreen),
      mBlinkTimer(nullptr)
{
    ui->setupUi(this);
    // The view owns neither the model nor the delegate, so the destructor deletes both.
    ui->activeCallsListView->setModel(mModel);
    mDelegate = new ActiveCallsDelegate(&refreshTimer, this);
    ui->activeCallsListView->setItemDelegate(mDelegate);

    // The callback captures this screen, so it has to be removed before the screen goes.
    if (Softphone::QuickDial::Storage* quickDial = quickDialStorage())
        mQuickDialObserver = quickDial->addObserver([this] { reload(); });

    mBlinkTimer = new QTimer(this);
    connect(mBlinkTimer, &QTimer::timeout, this, &ActiveCallsScreen::pulseStep);
}

ActiveCallsScreen::~ActiveCallsScreen()
{
    // The storage is looked up again instead of being remembered, as the context may have changed
    // or gone since construction.
    if (Softphone::QuickDial::Storage* quickDial = quickDialStorage(); quickDial && mQuickDialObserver)
        quickDial->removeObserver(mQuickDialObserver);
    delete ui;
    delete mBlinkTimer;
    // The row widgets go while the list view and its viewport still stand; the view forgets the delegate with it.
    delete mDelegate;
    delete mModel;
}

// The counts are emitted last so that they describe the new rows. The model reset also drops the
// view's selection, which reload() restores and this method does not.
void ActiveCallsScreen::rebuild()
{
    mDelegate->clearWidgets();
    mModel->refresh();
    emit activeCallsListViewOnActiveCallCountChanged(activeCallsCount(), headerCount());
}

// Finds the selected group again by its id, because its row may have moved: a first incoming call
// listed above it adds a header and a row, so row 1 becomes row 3. A group no longer listed leaves
// nothing selected.
void ActiveCallsScreen::reload()
{
    rebuild();
    const int row = mModel->rowOfCallGroup(mSelectedCallGroupId);
    if (row >= 0)
        WidgetUtils::selectRow(ui->activeCallsListView, mModel->index(row));
}

void ActiveCallsScreen::onCallStateChanged(int newState)
{
    // Asks about all calls, not just the new state, since another call may still be ringing. The
    // timer is started only when idle, because starting it again would put off the next step.
    const bool ringing = CallUtils::hasIncomingRingingCall();
    if (ringing && !mBlinkTimer->isActive())
        mBlinkTimer->start(mPulseInterval);
    else if (!ringing && mBlinkTimer->isActive())
        mBlinkTimer->stop();

    // An ended call can remove rows, which takes a rebuild; any other state only tells the
    // existing rows to update themselves.
    if (Call::State::isTerminal(Call::State::Type(newState)))
        rebuild();
    else
        emit refreshCalls();
}

// Moves the opacity up and down between its limits, clamping and turning round at each. For
// instance, with a step of 0.1 and an upper limit of 1.0, a rise from 0.95 stops at 1.0 and the
// next step gives 0.9.
void ActiveCallsScreen::pulseStep()
{
    mOpacity = mFadingOut ? mOpacity - mOpacityStep : mOpacity + mOpacityStep;
    if (mOpacity >= mMaxOpacity) {
        mOpacity = mMaxOpacity;
        mFadingOut = true;
    }
    if (mOpacity <= mMinOpacity) {
        mOpacity = mMinOpacity;
        mFadingOut = false;
    }
    update();
    // Repainting the viewport runs the delegate's paint(), which passes the new opacity to the
    // ringing rows.
    ui->activeCallsListView->viewport()->update();
}

bool ActiveCallsScreen::isPulsing() const
{
    return mBlinkTimer->isActive();
}

void ActiveCallsScreen::selectCallGroup(const qor::string& callGroupId)
{
    const int row = mModel->rowOfCallGroup(callGroupId);
    if (row >= 0)
        WidgetUtils::selectRow(ui->activeCallsListView, mModel->index(row));
}

// Only remembers the group; the view selects it at the next reload().
void ActiveCallsScreen::setSelectedCallGroupId(const qor::string& callGroupId)
{
    mSelectedCallGroupId = callGroupId;
}

void ActiveCallsScreen::clearSelectionSilently()
{
    QItemSelectionModel* selection = ui->activeCallsListView->selectionModel();
    // disconnect() returns true only if the connection existed, so a screen that was not listening
    // before does not start to listen now.
    const bool wasConnected =
        disconnect(selection, &QItemSelectionModel::selectionChanged, this, &ActiveCallsScreen::onSelectionChanged);
    selection->clearSelection();
    if (wasConnected)
        connectSelection();
}

void ActiveCallsScreen::connectSelection()
{
    // The unique connection keeps repeated calls from delivering each selection twice.
    connect(ui->activeCallsListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ActiveCallsScreen::onSelectionChanged, Qt::UniqueConnection);
}

int ActiveCallsScreen::activeCallsCount() const
{
    return mModel->activeCallsCount();
}

int ActiveCallsScreen::headerCount() const
{
    return mModel->headerCount();
}

QListView* ActiveCallsScreen::listView()
{
    return ui->activeCallsListView;
}

void ActiveCallsScreen::onItemSelected(const QModelIndex& index)
{
    const ActiveCallModelItem& item = mModel->itemAt(index.row());
    if (item.isHeader)
        return;
    // Copied before the signal goes out: `item` refers into the model's list and would dangle if a
    // receiver rebuilt it.
    mSelectedCallGroupId = item.callGroupId;
    emit activeCallsListViewOnActiveCallSelected(mSelectedCallGroupId);
}

void ActiveCallsScreen::onSelectionChanged(const QItemSelection& selected, const QItemSelection&)
{
    // Clearing the selection arrives with nothing selected; the remembered group is kept so that
    // reload() can return to it.
    if (selected.isEmpty())
        return;
    const QModelIndexList indexes = selected.indexes();
    if (!indexes.isEmpty() && indexes.first().isValid())
        onItemSelected(indexes.first());
}

// The event's text is not used: each row looks up its own address when the signal arrives.
void ActiveCallsScreen::onDialogEvent(const qor::string&)
{
    if (BlfStatusHandler::isBlfEnabled())
        emit blfStatusChanged();
}
