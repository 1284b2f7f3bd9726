// The process-wide selection of the parties for a new chat, and what the accounts allow a chat of several parties.
#pragma once

#include <QObject>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_array.h"
#endif

#include <cstdint>

// The parties the user chose for a new chat, as copies in the order they were added, at most one for each dialable
// address: two parties whose generic URIs give the same dialable kind and text are one member. Every change is
// signalled to the receivers at once (they see the new state during the emission). GUI thread; made on first use
// without a parent and kept to the process's end.
class GroupChatModel : public QObject
{
    Q_OBJECT

public:
    using StreamParty = Softphone::EventHistory::StreamParty;

    static GroupChatModel* instance();

    int32_t count() const { return mMembers.size(); }
    // 0 <= index < count.
    const StreamParty& memberAt(int32_t index) const { return mMembers[index]; }
    qor::array<StreamParty> members() const { return mMembers; }
    // The first member that is the same as the party, or -1.
    int32_t indexOf(const StreamParty& party) const;
    // Appends a copy unless the party is a member already; signals only when it appended.
    void addMember(const StreamParty& party);
    // Removes the member that is the same as the party, the others keeping their order; nothing for a non-member.
    void removeMember(const StreamParty& party);
    // Removes every member, last first, and always signals the clearing.
    void clear();

signals:
    void groupChatMemebersUpdated();
    void groupChatMemebersCleared();

private:
    GroupChatModel() = default;

    qor::array<StreamParty> mMembers;
};

// Whether a selection of several parties becomes a group chat or a multi-party conversation, and how many parties
// may be chosen; the running engine's accounts asked afresh on every call (false and 0 without it). GUI thread.
namespace GroupChatCapabilities
{
// The first enabled account, in index order, whose agent has a group-management transport decides by that
// transport's readiness to create groups.
bool isGroupChatSupported();
// The active account's outgoing messaging transport sends to several recipients.
bool isMultipartySupported();
// 64 with group chat; else the active account's multi-party transport's recipient limit; else 0.
int32_t maximumParticipants();
} // namespace GroupChatCapabilities
