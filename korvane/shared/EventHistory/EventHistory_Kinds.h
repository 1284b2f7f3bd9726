// The vocabulary every history event carries: its type, its direction, its message result and the delivery
// status of each remote user, with their names.
#pragma once

#include <cstdint>

namespace Softphone::EventHistory
{
// Stored as integers; the factory makes calls, messages and file transfers only.
enum class EventType : int32_t
{
    unknown = 0,
    call = 1,
    message = 2,
    fileTransfer = 3,
    location = 4,
    participantAction = 5,
};

enum class Direction : int32_t
{
    unspecified = 0,
    incoming = 1,
    outgoing = 2,
};

// "messageResult" of a message: the messaging layer's outcome.
enum class MessageResult : int32_t
{
    none = 0,
    sending = 2,
    noTransport = 3,
    failed = 4,
    unknownAccount = 5,
    refused = 6,
    sent = 8,
};

// One remote user's delivery of a message; sent, delivered and read come with their time stamps.
enum class DeliveryStatus : int32_t
{
    notHandled = 0,
    sending = 1,
    sent = 2,
    delivered = 3,
    read = 4,
    failed = 5,
};

// Static texts, "<invalid>" outside the tables: "Unknown", "Call", "Message", "FileTransfer", "Location",
// "ParticipantAction"; "Unspecified", "Incoming", "Outgoing".
const char* toString(EventType type) noexcept;
const char* toString(Direction direction) noexcept;

// Whether the message reached the user: sent, delivered or read (any status with a bit outside those of failed,
// or read itself).
constexpr bool isReached(DeliveryStatus status) noexcept
{
    return (int32_t(status) & ~int32_t(DeliveryStatus::failed)) != 0 || status == DeliveryStatus::read;
}
} // namespace Softphone::EventHistory
