// The modal form that creates, edits or only shows one quick-dial entry: its title, number, picture and busy lamp.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"
#endif

namespace Ui
{
class ContactAddEditForm;
}

// Edits a copy of a quick-dial record: the title, the number or SIP address, a picture the user picks (shown in place
// of the initials or the themed avatar), and, while busy-lamp fields are on, whether an account watches the number and
// which. Saving checks the title and the number, keeps the accounts' busy-lamp lists in step, has the registrations
// update, stores the picture and the record in the quick-dial storage and tells its listeners; cancelling touches
// nothing. Outside the "editable" quick-dial mode it only shows the record. It follows the always-on-top preference
// while it lives. Application-modal. Main thread; made and kept by the screen that opens it, a settings delegate while
// it exists.
class ContactAddEditForm : public QDialog, public SettingsDelegate
{
    Q_OBJECT

public:
    // What the picture dialog asks: its parent and title; answers the chosen file's path, empty when cancelled.
    using ImageChooser = std::function<QString(QWidget* parent, const QString& title)>;

    // A new, empty record.
    explicit ContactAddEditForm(QWidget* parent = nullptr);
    // A copy of an existing record.
    explicit ContactAddEditForm(const qor::xml::tree& record, QWidget* parent = nullptr);
    // A new record with the title and the number, and the picture (when a path is given) stored at once: a pinned
    // contact or number.
    ContactAddEditForm(const QString& title, const QString& uri, const QString& picturePath, QWidget* parent = nullptr);
    ~ContactAddEditForm() override;

    void onSettingsChanged() override;

    // The record as the form holds it: after a save, as it was stored.
    const qor::xml::tree& record() const { return mRecord; }
    // The account whose busy-lamp list the number goes into; empty until chosen or defaulted.
    const qor::string& busyLampAccountId() const { return mBusyLampAccountId; }

    // Puts a test's answer in place of the picture dialog for every form; none restores the dialog.
    static void setImageChooser(ImageChooser chooser);

private slots:
    void on_saveButton_clicked();
    void on_cancelButton_clicked();
    void on_enableBlfSwitch_stateChanged(int state);
    void on_uriTextField_textChanged(const QString& text);

private:
    // Builds the form with the updating flag set; the caller clears it.
    void initForm();
    void loadRecord();
    void showAvatar(const QString& picturePath, const QString& name);
    void chooseImage();
    void updateBlfSwitch(const QString& uri);
    // A message box with one OK button; false when the title or the number is empty.
    bool validate();
    void removeBlfEntries(const qor::string& uri);
    // Writes the chosen picture as a new file of the quick-dial pictures and names it in the record.
    void storePortrait();
    // The record's value written through the merge rules as the user's ("gui").
    void setValue(const char* name, const qor::string& value);
    bool isEditable() const;

    Ui::ContactAddEditForm* ui;
    qor::string mBusyLampAccountId;
    qor::xml::tree mRecord;
    QString mPicturePath;
    bool mUpdating = true;
    qor::optional<qor::string> mLoadedUri;
    qor::optional<bool> mBusyLampChoice;
};
