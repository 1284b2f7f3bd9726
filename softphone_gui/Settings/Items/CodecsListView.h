// The list of the codec ordering row.
#pragma once

#include <QListView>

// A plain list view for now; the codec ordering screen gives it its dragging. Main thread; owned by its form.
class CodecsListView : public QListView
{
    Q_OBJECT

public:
    using QListView::QListView;
};
