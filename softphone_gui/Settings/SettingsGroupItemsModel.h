// The rows of one settings form: the items of its description whose conditions hold, each after its group header.
#pragma once

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif
#include "Settings/Items/SettingsItemBaseWidget.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonDocument>

// Flattens a group description ({"items": [...]}) into rows: each top-level item after an untitled header row
// ({"@": "group"}), each group as its header (without "items") followed by its items; a group inside a group is a
// header row alone. The rows are built again when settings or calls change, and `onModelUpdated` tells the owner only
// when they differ; the owner then resets the model and the delegate's widgets (the model emits no Qt row signals).
// `Qt::UserRole` gives a row's item as a `QJsonValue`. Main thread; owned by its form.
class SettingsGroupItemsModel : public QAbstractListModel, public SettingsDelegate, public CallsDelegate
{
    Q_OBJECT

public:
    SettingsGroupItemsModel(SettingsItemBaseWidget::StorageReference storage, const QJsonDocument& description,
                            QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void onSettingsChanged() override;
    void onCallRepositoryChanged() override;

    const QJsonArray& rows() const { return mRows; }
    // Builds the rows again; emits `onModelUpdated` when they changed.
    void rebuild();
    // Tells the views that every row changed: the owner's answer to `onModelUpdated`.
    void resetModel();

signals:
    void onModelUpdated();

private:
    SettingsItemBaseWidget::StorageReference mStorage;
    QJsonDocument mDescription;
    QJsonArray mRows;
};
