/*
 * Flattens a settings description into one row list and replaces that list only when a rebuild
 * yields different rows. The constructor and both change callbacks run the same rebuild, which
 * filters items through SettingsRules against the current storage. New rows are stored before the
 * signal goes out, and views learn of them once the owner calls the reset.
 */
#include "Settings/SettingsGroupItemsModel.h"

#include "Settings/SettingsRules.h"

#include <QJsonObject>

SettingsGroupItemsModel::SettingsGroupItemsModel(SettingsItemBaseWidget::StorageReference storage,
                                                 const QJsonDocument& description, QObject* parent)
    : QAbstractListModel(parent), mStorage(storage), mDescription(description)
{
    rebuild();
}

int SettingsGroupItemsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mRows.size());
}

QVariant SettingsGroupItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::UserRole || index.row() < 0 || index.row() >= mRows.size())
        return {};
    return QVariant::fromValue(mRows.at(index.row()));
}

void SettingsGroupItemsModel::onSettingsChanged()
{
    rebuild();
}

void SettingsGroupItemsModel::onCallRepositoryChanged()
{
    rebuild();
}

void SettingsGroupItemsModel::rebuild()
{
    const QString kindKey = QStringLiteral("@");
    const QString itemsKey = QStringLiteral("items");
    const QString group = QStringLiteral("group");
    DesktopConfigurationStorage* storage = mStorage ? *mStorage : nullptr;
    // The new rows are compared with the current ones as they come; a new array is made only from the first that
    // differs.
    int same = 0;
    bool differs = false;
    QJsonArray rows;
    // With rows A, B, C stored and A, X, C arriving, A only raises the count; X copies A into the
    // new array and is appended, and C follows without a comparison.
    const auto append = [&](const QJsonValue& row) {
        if (!differs) {
            if (same < mRows.size() && mRows.at(same) == row) {
                ++same;
                return;
            }
            differs = true;
            for (int at = 0; at < same; ++at)
                rows.append(mRows.at(at));
        }
        rows.append(row);
    };
    for (const QJsonValue& element : mDescription.object().value(itemsKey).toArray()) {
        if (!SettingsRules::isItemVisible(element, storage))
            continue;
        const QJsonObject object = element.toObject();
        if (object.value(kindKey).toString() != group) {
            append(QJsonObject{{kindKey, group}});
            append(element);
            continue;
        }
        QJsonObject header = object;
        header.remove(itemsKey);
        append(header);
        for (const QJsonValue& item : object.value(itemsKey).toArray())
            if (SettingsRules::isItemVisible(item, storage))
                append(item);
    }
    // Nothing differed, but the new list may be shorter: five old rows and three equal new ones
    // leave `same` at 3, so those three are copied.
    if (!differs) {
        if (same == mRows.size())
            return;
        for (int at = 0; at < same; ++at)
            rows.append(mRows.at(at));
    }
    mRows = rows;
    emit onModelUpdated();
}

void SettingsGroupItemsModel::resetModel()
{
    // Nothing stands between the two calls because rebuild has already replaced the rows.
    beginResetModel();
    endResetModel();
}
