/*
 * Leaves the drop flag to the invalid root index, so rows refuse drops.
 */
#include "Settings/Items/CodecsListModel.h"

Qt::ItemFlags CodecsListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return QStringListModel::flags(index);
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}
