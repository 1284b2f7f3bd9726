// The rows of one conversation: its events under date separators, at most one unread divider, and one row per
// attachment of a message, chosen by an events filter.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

// The kinds of conversation rows, the values of `StreamEventsRowInfo::kind`.
namespace StreamEventsRowKind
{
enum Value : int32_t
{
    // An event of another type (a file transfer).
    Other = 0,
    // A date separator or the unread divider.
    Separator = 1,
    // A message without attachments.
    Message = 3,
    // One attachment of a message.
    MessageAttachment = 4,
    Call = 5,
    // A message without attachments that carries "systemMessage".
    SystemMessage = 10,
};
} // namespace StreamEventsRowKind

// One row as the delegate, the row widgets and the conversation view see it. A value.
struct StreamEventsRowInfo
{
    // One of `StreamEventsRowKind::Value`.
    int32_t kind = 0;
    // 0 on separators, like the three fields after it.
    uint32_t eventId = 0;
    // Seconds since 2001-01-01 00:00:00 UTC.
    double timestamp = 0;
    // 1 incoming, 2 outgoing.
    int32_t direction = 0;
    // The attachment an attachment row shows; 0 on the other rows.
    uint32_t attachmentId = 0;
    bool isLastAttachment = false;
    // The separator's text; empty on event rows.
    QString text;
};
Q_DECLARE_METATYPE(StreamEventsRowInfo)

// Which events of a conversation the rows show: 1 to 4 newest first, the others oldest first; any value beyond 7
// shows every event, as 0 does.
enum class EventsType : int32_t
{
    AllEvents = 0,
    AllCalls = 1,
    OutgoingCalls = 2,
    IncomingCalls = 3,
    MissedCalls = 4,
    AllMessages = 5,
    OutgoingMessages = 6,
    IncomingMessages = 7,
};
Q_DECLARE_METATYPE(EventsType)
