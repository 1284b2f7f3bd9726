// One request of the HTTP outgoing transport: its kind, its named parameters and what its reply settles.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_array.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Messaging
{
// A delivery or display notification waiting for the next flush. A value, kept by its transport and by the batch
// request that carries it.
struct PendingNotification
{
    EventHistory::EventPointer<EventHistory::MessageEvent> event;
    EventHistory::MessageEvent::DeliveryNotificationType type =
        EventHistory::MessageEvent::DeliveryNotificationType::none;
    qor::string body;
};

// One request waiting for, or in, the transport's single lane. Its parameters fill the placeholders of the request
// description that the concrete transport supplies. Main thread only; the transport owns it.
struct HttpMessage
{
    enum class Kind : int32_t
    {
        message = 1,
        composing = 2,
        deliveryNotification = 3,
        displayNotification = 4,
        notificationBatch = 5,
    };

    Kind kind = Kind::message;
    // The parameter names are the contract with every provider's configuration.
    WebService::Parameters params;
    // The message served (a message, one notification); null for typing and batches.
    EventHistory::EventPointer<EventHistory::MessageEvent> event;
    // What a batch carries, so that its reply can settle each one.
    qor::array<PendingNotification> notifications;
};
} // namespace Softphone::Messaging
