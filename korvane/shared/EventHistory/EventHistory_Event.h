// The events of the history that the agents hand around: calls, messages and file transfers, counted.
#pragma once

#include "EventHistory/EventHistory_Attachment.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::EventHistory
{
enum class Direction : int32_t
{
    unknown = 0,
    incoming = 1,
    outgoing = 2,
};

// The other party of an event as dialled or received.
struct RemoteUser
{
    qor::string address;
    AttributeMap attributes;
};

class Event
{
public:
    enum class Kind : int32_t
    {
        call = 0,
        message = 1,
        fileTransfer = 2,
    };

    // The attachments of a message, and the agents' reports on them (defined below).
    using Attachment = EventHistory::Attachment;
    struct AttachmentProgressInfo;
    struct AttachmentInfo;
    struct AttachmentStatusInfo;
    struct AttachmentsStatusInfo;

    explicit Event(Kind kind) noexcept : mKind(kind) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    virtual ~Event();

    Kind kind() const noexcept { return mKind; }
    // The storage writes a modified event again.
    void markModified() noexcept { modified = true; }
    // "callResult": 0 answered or placed, 2 missed, 1024 answered elsewhere.
    void setCallResult(int32_t result);
    int32_t callResult() const;

    // 0 until the storage has written the event.
    int64_t id = 0;
    Direction direction = Direction::unknown;
    // Absolute seconds.
    double time = 0;
    qor::string accountId;
    qor::string streamKey;
    // The generic URI of the party that sent the message or placed the call.
    qor::string sender;
    AttributeMap attributes;
    // What lives only as long as the event is loaded; never stored.
    qor::json::dict properties;
    // Files that travel with the event, in their stored order.
    qor::array<qor::auto_ptr<Attachment>> attachments;
    bool modified = false;

    // The attachment with that id, or null.
    Attachment* findAttachment(uint32_t attachmentId) const noexcept;

private:
    Kind mKind;
};

class MessageEvent : public Event
{
public:
    // What a delivery report of an outgoing message says.
    enum class DeliveryNotificationType : int32_t
    {
        none = 0,
        delivered = 1,
        displayed = 2,
    };

    // The outcome of an outgoing message ("messageResult"): sending, sent, delivered, or failed for a party.
    enum class Result : int32_t
    {
        sending = 0,
        sent = 1,
        delivered = 2,
        failed = 3,
    };

    MessageEvent() noexcept : Event(Kind::message) {}

    // Each party whose copy went under the id ("messageId") counts as failed ("failed"); false when none did.
    bool markPartiesFailed(qor::array_const_ref<char> messageId, qor::array_const_ref<char> address);
    // Failed once a party failed; a delivered message stays delivered.
    void recomputeMessageResult();
    Result messageResult() const;
    void setMessageResult(Result result);

    qor::string remoteAddress;
    qor::array<RemoteUser> remoteParties;
};

class CallEvent : public Event
{
public:
    CallEvent() noexcept : Event(Kind::call) {}

    RemoteUser remoteUser;
    // Header elements the call's INVITE carries besides its own.
    qor::xml::trees customHeaders;
};

class FileTransferEvent : public Event
{
public:
    FileTransferEvent() noexcept : Event(Kind::fileTransfer) {}

    // The party the file goes to or comes from.
    RemoteUser remoteUser;
};

// A counted reference to an event.
template <typename T>
using EventPointer = qor::shared_ptr<T>;

// Bytes of one attachment moved so far, and the total expected (-1 when unknown), as the HTTP client counts them.
struct Event::AttachmentProgressInfo
{
    EventPointer<Event> event;
    uint32_t attachmentId = 0;
    int64_t transferred = 0;
    int64_t total = 0;
};

// An attachment that a transfer completed.
struct Event::AttachmentInfo
{
    EventPointer<Event> event;
    uint32_t attachmentId = 0;
};

// How one download ended: success only when the file is in place.
struct Event::AttachmentStatusInfo
{
    EventPointer<Event> event;
    uint32_t attachmentId = 0;
    bool success = false;
};

// How the uploads of a message ended: the attachments that failed and those cancelled; the rest went up.
struct Event::AttachmentsStatusInfo
{
    EventPointer<Event> event;
    qor::array<uint32_t> failed;
    qor::array<uint32_t> cancelled;
};
} // namespace Softphone::EventHistory
