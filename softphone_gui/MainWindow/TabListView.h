// The base of the main window's tab list screens.
#pragma once

#include <QModelIndex>
#include <QWidget>

class QListView;

// A screen whose list view its tab drives: the tab asks for the list and hands it the row the user picked.
// GUI thread; owned by its tab view through Qt parents.
class TabListView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual QListView* listView() = 0;
    virtual void onItemSelected(const QModelIndex& index) = 0;

signals:
    void modelChanged();
};
