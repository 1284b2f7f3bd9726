// A round tile of the participants pane: a chosen party's picture or initials, name and number, with a delete cross
// while hovered; or the empty slot after the last party.
#pragma once

#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_StreamParty.h"
#endif

class QEnterEvent;
class QEvent;
class QShowEvent;

namespace Ui
{
class GroupChatParticipantWidget;
}

// Shows a copy of one party; its delete cross removes the party from the group chat selection. The empty slot shows
// a fixed picture, no texts and never the cross. GUI thread; made and deleted by the participants screen on every
// rebuild of its tile row.
class GroupChatParticipantWidget : public QWidget
{
    Q_OBJECT

public:
    using StreamParty = Softphone::EventHistory::StreamParty;

    explicit GroupChatParticipantWidget(const StreamParty& party, QWidget* parent = nullptr);
    ~GroupChatParticipantWidget() override;

    // Shows the party again: its contact picture, else the initials of a name that is not a number, else the
    // themed custom avatar.
    void refresh();
    void setEmptySlot();
    bool isEmptySlot() const { return mEmptySlot; }
    const StreamParty& party() const { return mParty; }
    // The picture shown once the tile shows; empty while the initials show.
    const QString& picturePath() const { return mPicturePath; }

protected:
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private slots:
    void on_deleteParticipantButton_clicked();

private:
    Ui::GroupChatParticipantWidget* ui;
    StreamParty mParty;
    QString mPicturePath;
    bool mEmptySlot = false;
};
