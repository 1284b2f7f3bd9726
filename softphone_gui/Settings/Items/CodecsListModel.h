// The string model of the codec lists.
#pragma once

#include <QStringListModel>

// The display names of one codec list: every row can be selected and dragged, none edited or dropped onto, so a drop
// lands between rows. Main thread; owned by the codec ordering row.
class CodecsListModel : public QStringListModel
{
    Q_OBJECT

public:
    using QStringListModel::QStringListModel;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
};
