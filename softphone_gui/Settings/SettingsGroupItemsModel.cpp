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
    QJsonArray rows;
    for (const QJsonValue& element : mDescription.object().value(itemsKey).toArray()) {
        if (!SettingsRules::isItemVisible(element, storage))
            continue;
        QJsonObject object = element.toObject();
        if (object.value(kindKey).toString() != group) {
            rows.append(QJsonObject{{kindKey, group}});
            rows.append(element);
            continue;
        }
        const QJsonArray items = object.take(itemsKey).toArray();
        rows.append(object);
        for (const QJsonValue& item : items)
            if (SettingsRules::isItemVisible(item, storage))
                rows.append(item);
    }
    if (rows == mRows)
        return;
    mRows = rows;
    emit onModelUpdated();
}

void SettingsGroupItemsModel::resetModel()
{
    beginResetModel();
    endResetModel();
}
