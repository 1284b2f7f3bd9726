// The small dialog that lets the user pick one of a contact's numbers or addresses.
#pragma once

#include <QDialog>
#include <QList>
#include <QMetaType>
#include <QString>

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif

namespace Ui
{
class SelectContactUriForm;
}

// One address of a contact: its type's display name (empty when the type has none), its own label, and the number
// or URI itself. A plain value.
struct ContactEntry
{
    QString typeName;
    QString label;
    QString uri;
};
Q_DECLARE_METATYPE(ContactEntry)

// Lists the entries' addresses in a drop-down, the first selected; OK emits the chosen entry and closes, Cancel only
// closes (closing hides the dialog). It follows the always-on-top preference while it lives, showing itself again on
// a change only when it is visible. Window-modal. Main thread; made and kept by the screen that asks, a settings
// delegate while it exists.
class SelectContactUriForm : public QDialog, public SettingsDelegate
{
    Q_OBJECT

public:
    // Shows the dialog.
    explicit SelectContactUriForm(const QList<ContactEntry>& entries, QWidget* parent = nullptr);
    ~SelectContactUriForm() override;

    void onSettingsChanged() override;

signals:
    void onContactEntrySelected(ContactEntry contactEntry);

private slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();

private:
    Ui::SelectContactUriForm* ui;
    QList<ContactEntry> mEntries;
};
