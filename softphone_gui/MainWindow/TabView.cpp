/*
 * Lays out a list panel of fixed width beside a details panel and keeps the two in step. A new
 * selection hands its first row to the list screen and then decides whether the details widget or
 * the empty text shows; a model reset repeats that decision. List and details can be set in either
 * order, since a missing one counts as nothing to show. The active calls are added above the list
 * on demand and follow their own count signal.
 */
#include "MainWindow/TabView.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "MainWindow/TabListView.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace
{
const int listPanelWidth = 320;
const int callRowHeight = 64;
const int callHeaderHeight = 40;
} // namespace

TabView::TabView(QTimer* refreshTimer, QWidget* parent)
    : QWidget(parent),
      mRefreshTimer(refreshTimer),
      mLeftPanel(new QWidget(this)),
      mLeftLayout(new QVBoxLayout(mLeftPanel)),
      mRightPanel(new QWidget(this)),
      mRightLayout(new QVBoxLayout(mRightPanel)),
      mEmptyView(new QLabel(mRightPanel))
{
    setObjectName(QStringLiteral("TabView"));
    mLeftPanel->setObjectName(QStringLiteral("leftPanel"));
    mRightPanel->setObjectName(QStringLiteral("rightPanel"));
    mEmptyView->setObjectName(QStringLiteral("descriptionLabel"));
    mEmptyView->setAlignment(Qt::AlignCenter);
    mEmptyView->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mLeftPanel);
    layout->addWidget(mRightPanel, 4);
    // Equal minimum and maximum fix the width, so extra room goes to the details panel.
    mLeftPanel->setMinimumWidth(listPanelWidth);
    mLeftPanel->setMaximumWidth(listPanelWidth);
    for (QVBoxLayout* panel : {mLeftLayout, mRightLayout}) {
        panel->setContentsMargins(0, 0, 0, 0);
        panel->setSpacing(0);
    }
    mRightLayout->addWidget(mEmptyView);
}

TabView::~TabView() = default;

void TabView::setListView(TabListView* list)
{
    mList = list;
    mLeftLayout->addWidget(list, 1);
    connect(list, &TabListView::modelChanged, this, &TabView::followListModel);
    followListModel();
}

void TabView::followListModel()
{
    QListView* view = mList ? mList->listView() : nullptr;
    if (!view)
        return;
    // A Qt view gets a new selection model with each new model, so this runs again on every
    // `modelChanged`. The unique connection type keeps a repeated run from calling the slot twice
    // per signal.
    if (QItemSelectionModel* selection = view->selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, this, &TabView::onSelectionInListChanged,
                Qt::UniqueConnection);
    // A reset clears the selection without a `selectionChanged` signal, so the panel has to listen
    // to the model as well.
    if (QAbstractItemModel* model = view->model())
        connect(model, &QAbstractItemModel::modelReset, this, &TabView::updateDetailsVisibility, Qt::UniqueConnection);
    updateDetailsVisibility();
}

void TabView::setDetailsWidget(QWidget* details, const QString& emptyText)
{
    mDetails = details;
    mRightLayout->insertWidget(0, details, 1);
    mEmptyView->setText(emptyText);
    updateDetailsVisibility();
}

void TabView::createActiveCallsList()
{
    if (mActiveCalls)
        return;
    // The timer is dereferenced here, so the pointer given to the constructor must be valid by
    // this call.
    mActiveCalls = new ActiveCallsScreen(*mRefreshTimer, mLeftPanel);
    mActiveCalls->connectSelection();
    mActiveCalls->hide();
    mLeftLayout->insertWidget(0, mActiveCalls, 0, Qt::AlignTop);
    connect(mActiveCalls, &ActiveCallsScreen::activeCallsListViewOnActiveCallCountChanged, this,
            [this](int calls, int headers) {
                mActiveCalls->setVisible(calls > 0);
                // Two calls under one header give 64 * 2 + 40 * 1 = 168 pixels. At zero calls the
                // hidden list keeps its last height.
                if (calls > 0)
                    mActiveCalls->setFixedHeight(callRowHeight * calls + callHeaderHeight * headers);
            });
}

bool TabView::showsDetails() const
{
    // `isHidden` reflects the widget's own state, so the answer does not change while the tab
    // itself is in the background.
    return mDetails && !mDetails->isHidden();
}

void TabView::hideDetails()
{
    // The list's selection stays, so the next `updateDetailsVisibility` can bring the details
    // back.
    if (mDetails)
        mDetails->hide();
    mEmptyView->show();
}

void TabView::updateDetailsVisibility()
{
    QListView* view = mList ? mList->listView() : nullptr;
    // A view without a model has no selection model yet, hence the null test before asking for a
    // selection.
    const bool shown = mDetails && view && view->selectionModel() && view->selectionModel()->hasSelection();
    if (mDetails)
        mDetails->setVisible(shown);
    mEmptyView->setVisible(!shown);
}

void TabView::onSelectionInListChanged(const QItemSelection& selected, const QItemSelection&)
{
    if (selected.isEmpty())
        return;
    // `value(0)` gives an invalid index for an empty list, which the next test catches.
    const QModelIndex index = selected.indexes().value(0);
    if (!index.isValid() || !mList)
        return;
    mList->onItemSelected(index);
    updateDetailsVisibility();
}
