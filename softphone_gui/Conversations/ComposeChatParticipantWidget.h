// A party row of the new-chat list: its picture or initials and its name, marked while the party is chosen.
#pragma once

#include "Widgets/SelectContactUriForm.h"

#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_StreamParty.h"
#endif

#include <memory>

class ComposeChatParticipant;
class QMouseEvent;

namespace Ui
{
class ComposeChatParticipantWidget;
}

// Shows the party of a participant and follows the group chat selection with its "custom_selected" property. A left
// click on a chosen party asks to deselect it; on a contact it asks to select the contact's one reachable address, or
// first lets the user choose among several (nothing for a contact without one); on any other party it asks to select
// the party itself. GUI thread; made by the compose chat delegate, which shares it while the row shows and rebinds it
// on reuse; owns the address chooser it opened last.
class ComposeChatParticipantWidget : public QWidget
{
    Q_OBJECT

public:
    using StreamParty = Softphone::EventHistory::StreamParty;

    explicit ComposeChatParticipantWidget(QWidget* parent = nullptr);
    ~ComposeChatParticipantWidget() override;

    void setParticipant(const ComposeChatParticipant& participant);
    const StreamParty& party() const { return mParty; }
    // The chooser opened last, or null.
    SelectContactUriForm* contactUriForm() const { return mContactUriForm.get(); }

signals:
    void itemSelected(StreamParty streamParty);
    void itemDeselected(StreamParty streamParty);

public slots:
    // Selects a party of the entry's URI alone, matched for the active account.
    void selectContactEntry(ContactEntry contactEntry);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateSelected();

    Ui::ComposeChatParticipantWidget* ui;
    StreamParty mParty;
    std::unique_ptr<SelectContactUriForm> mContactUriForm;
};
