// The contacts tab's right pane: the selected contact's picture, name, pin button and entry rows.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "Contacts/Contact.h"
#endif

class ContactAddEditForm;
class ContactInfoWidget;
class SelectContactUriForm;

namespace Ui
{
class ContactItemDetailsWidget;
}

// Shows the selected contact: its picture, else its initials on its colours when its name is not a number, else the
// themed avatar; its name; one row per entry and per detail that has a value. In the "editable" quick-dial mode the
// pin button of a contact that is not a quick-dial record already opens the quick-dial form for a new record with the
// contact's name, picture and number, asking first which number when the contact has several and no "uri". Main
// thread; made once by the contacts tab, which owns it; it owns its rows, the picker and the form it opened last.
class ContactItemDetailsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ContactItemDetailsWidget(QWidget* parent = nullptr);
    ~ContactItemDetailsWidget() override;

    // The rows in their order.
    const QList<ContactInfoWidget*>& rows() const { return mRows; }
    // The picture shown: a picture file or the themed avatar's path; empty while the initials show.
    const QString& picturePath() const { return mPicturePath; }

public slots:
    // Rebuilds the view for the contact; null is ignored.
    void onContactSelected(Contact* contactInfo);

signals:
    void contactDetailsOnBackClicked();

private slots:
    void on_goBackButton_clicked();
    void on_pinButton_clicked();

private:
    void clearRows();
    void showPicture();
    void openQuickDialForm(const QString& number);

    std::unique_ptr<Ui::ContactItemDetailsWidget> ui;
    QList<ContactInfoWidget*> mRows;
    Contact mContact;
    QString mPicturePath;
    std::unique_ptr<SelectContactUriForm> mPicker;
    std::unique_ptr<ContactAddEditForm> mQuickDialForm;
};
