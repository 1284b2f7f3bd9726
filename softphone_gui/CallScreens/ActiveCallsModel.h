// The rows of the active calls list: the live call groups sorted into sections, each under a header row.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QMetaType>
#include <QString>

#ifndef Q_MOC_RUN
#include "core/qor_array_set.h"
#include "core/qor_string.h"
#endif

// One row: a section header with its title, or a call group by its id with the time of the call that stands for it.
struct ActiveCallModelItem
{
    ActiveCallModelItem() = default;
    // The text is the title of a header row and the call group id of a call row.
    ActiveCallModelItem(bool header, const qor::string& text, double key);

    bool isHeader = false;
    qor::string title;
    qor::string callGroupId;
    // The seconds of the engine's absolute time of the group's representative call; 0 on header rows.
    double sortKey = 0;
};
Q_DECLARE_METATYPE(ActiveCallModelItem)

// Rebuilt on `refresh` from the engine's call groups: each group with a live call classified once, by its first live
// call in the engine's order, as incoming, in a transfer, on hold or active, and the sections laid out in the order
// of the preference "activeCallsSectionOrder". Between rebuilds the rows do not follow the engine. The rows reach the
// screen only through the delegate's widgets (Qt's user role), never as display texts. GUI thread; owned by the
// active calls screen, without a Qt parent.
class ActiveCallsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    ActiveCallsModel();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // No range check: the rows of the current model only.
    const ActiveCallModelItem& itemAt(int row) const;
    int headerCount() const;
    // The first call row of the group, header rows skipped; -1 when there is none.
    int rowOfCallGroup(const qor::string& callGroupId) const;
    // The groups with a live call at the last rebuild, also those of sections the preference leaves out.
    int activeCallsCount() const;

    // Rebuilds every row in one model reset.
    void refresh();

private:
    // Appends the section under its header when it has rows, oldest call first.
    void appendSection(QList<ActiveCallModelItem> section, const QString& title);

    qor::array_set<qor::string> mActiveGroupIds;
    QList<ActiveCallModelItem> mItems;
};
