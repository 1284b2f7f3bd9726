// The frame of the main window's list-and-details tabs, in its least form: the list beside its details.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif

#include <QItemSelection>
#include <QPointer>
#include <QString>
#include <QWidget>

class ActiveCallsScreen;
class QLabel;
class QTimer;
class QVBoxLayout;
class TabListView;

// A left panel with the tab's list (and, once made, the active calls above it) beside a details panel that shows the
// tab's details widget while the list has a selection and an empty-details text otherwise. The tab hands the list the
// first row of every new selection. A settings delegate while it lives, for the concrete tabs to follow. Main thread;
// a child of the main window, which owns it; it owns its panels.
class TabView : public QWidget, public SettingsDelegate
{
    Q_OBJECT

public:
    // The tab's layout as the values 0, 1 and 2: its list alone, list and detail side by side, or the detail side at
    // full width; the tabs report their layout to the call screen they host with it.
    enum Panel
    {
        ListOnly = 0,
        Split = 1,
        DetailsOnly = 2,
    };

    explicit TabView(QTimer* refreshTimer, QWidget* parent = nullptr);
    ~TabView() override;

    // The tab's list, placed in the left panel and followed from now on.
    void setListView(TabListView* list);
    // The details widget, and the text shown in its place while nothing is selected.
    void setDetailsWidget(QWidget* details, const QString& emptyText);
    // The active calls list above the tab's list, made once; hidden while no call is live.
    void createActiveCallsList();
    // Null until made.
    ActiveCallsScreen* activeCallsScreen() const { return mActiveCalls; }
    QWidget* detailsWidget() const { return mDetails; }
    QLabel* emptyView() const { return mEmptyView; }
    // Whether the details widget shows in place of the empty-details text.
    bool showsDetails() const;

    void onSettingsChanged() override {}

public slots:
    // The empty-details text in place of the details, whatever is selected.
    void hideDetails();
    // The details while the list has a selection, else the empty-details text.
    void updateDetailsVisibility();

private:
    void onSelectionInListChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void followListModel();

    QTimer* mRefreshTimer;
    QWidget* mLeftPanel;
    QVBoxLayout* mLeftLayout;
    QWidget* mRightPanel;
    QVBoxLayout* mRightLayout;
    QLabel* mEmptyView;
    QWidget* mDetails = nullptr;
    TabListView* mList = nullptr;
    ActiveCallsScreen* mActiveCalls = nullptr;
};
