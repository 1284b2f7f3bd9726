// One party of a transfer, shown large: a round picture or initials, the name and the number.
#pragma once

#include <QString>
#include <QWidget>

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_Event.h"
#include "Utils/ContactUtils.h"
#endif

namespace Ui
{
class CallTransferParticipant;
}

// Shows the remote user it was given: the contact's picture when the contact has one, else the initials of a name
// that is not a number on a disc coloured for the contact (or the name), else the custom avatar; the name and the
// number below, cut on the right. A resize to width W makes the picture and disc 0.8 W square. The picture file is
// read each time the widget is shown. Main thread; owned by its Qt parent, the transferred screen.
class CallTransferParticipant : public QWidget
{
    Q_OBJECT

public:
    explicit CallTransferParticipant(QWidget* parent = nullptr);
    ~CallTransferParticipant() override;

    void setRemoteUser(const Softphone::EventHistory::RemoteUser& user);

    QString name() const { return mName; }
    QString number() const { return mNumber; }
    QString picturePath() const { return mPicturePath; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateView();
    void loadPicture();
    // (text colour, background colour) of the contact, else of the name.
    QPair<QString, QString> initialsColors() const;
    void applyDiscStyle(const QString& background);

    Ui::CallTransferParticipant* ui;
    QString mPicturePath;
    QString mName;
    QString mNumber;
    ContactUtils::ContactReference mContact;
};
