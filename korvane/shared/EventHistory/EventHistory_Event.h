// The events of the history that the agents hand around: calls, messages and file transfers, counted.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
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

// A typed attribute of an event or of its remote party. A value, part of its event.
struct Attribute
{
    enum class Type : int32_t
    {
        text = 0,
        integer = 1,
        boolean = 2,
        // Present without a value.
        null = 3,
    };

    Type type = Type::text;
    qor::string value;
};
// Key to attribute; reading a missing key with [] inserts an empty text.
using AttributeMap = qor::array_map<qor::string, Attribute>;

// The other party of an event as dialled or received. A value, part of its event.
struct RemoteUser
{
    qor::string address;
    AttributeMap attributes;
};

// One event of the history: a call, a message or a file transfer, with its parties and attributes. Runs on the engine's
// loop thread; shared by whoever holds it (the history, the calls, the transports and the application), and gone with
// its last holder.
class Event
{
public:
    enum class Kind : int32_t
    {
        call = 0,
        message = 1,
        fileTransfer = 2,
    };

    // Progress of one attachment of a message event, as the media agents report it. A value, handed to the listeners.
    struct AttachmentProgressInfo
    {
        int64_t eventId = 0;
        int32_t attachmentIndex = 0;
        int64_t transferred = 0;
        int64_t total = 0;
    };
    // One attachment done, with its result. A value, handed to the listeners.
    struct AttachmentInfo
    {
        int64_t eventId = 0;
        int32_t attachmentIndex = 0;
        bool succeeded = false;
        qor::string path;
    };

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
    bool modified = false;

private:
    Kind mKind;
};

// A message of the history with its delivery state and attachments. Runs on the engine's loop thread; shared like every
// event.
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

// A call of the history. Runs on the engine's loop thread; shared like every event, by the engine call that reports to
// it among others.
class CallEvent : public Event
{
public:
    CallEvent() noexcept : Event(Kind::call) {}

    RemoteUser remoteUser;
    // Header elements the call's INVITE carries besides its own.
    qor::xml::trees customHeaders;
};

// A file transfer of the history. Runs on the engine's loop thread; shared like every event.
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
} // namespace Softphone::EventHistory
