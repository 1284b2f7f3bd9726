// The media upload and download agents of an account and their process-wide factory registries.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_Transports.h"
#include "Softphone/Registrator_FactoryEntry.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"

#include <cstdint>

namespace Softphone::Messaging
{
using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
using HistoryEventPointer = EventHistory::EventPointer<EventHistory::Event>;

namespace MediaUpload
{
// Uploads a message's attachments for its account. Runs on the engine's loop thread; the account's agent owns it, made
// through the registry.
class Agent
{
public:
    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    virtual ~Agent();

    // Whether every attachment of the message went up.
    using Completion = qor::callback<void(const MessagePointer& event, bool uploaded)>;

    virtual void updateAccount(const Registrator::Account& account) = 0;
    virtual bool isWorkInProgress() const = 0;
    // Sends the message's attachments to the account's upload service; null, the completion dropped, when none
    // goes. Dropping the handle silences the completion.
    virtual qor::auto_ptr<CancelableHandle> upload(const MessagePointer& event, Completion completion) = 0;
    // What the event history changed in an event, and an event it removed.
    virtual void eventChanged(const HistoryEventPointer& event) = 0;
    virtual void eventRemoved(const HistoryEventPointer& event) = 0;

    qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> onProgress;
};

using Registry = Registrator::FactoryList<Agent, const Registrator::Account&>;
Registry& registry();
} // namespace MediaUpload

namespace MediaDownload
{
// Downloads a message's attachments for its account. Runs on the engine's loop thread; the account's agent owns it,
// made through the registry.
class Agent
{
public:
    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    virtual ~Agent();

    using Completion = qor::callback<void(const EventHistory::Event::AttachmentInfo& info)>;

    virtual void updateAccount(const Registrator::Account& account) = 0;
    // Starts fetching one attachment, within the account's size limit when asked; false when none starts.
    virtual bool startDownload(const MessagePointer& event, int32_t attachmentIndex, bool applySizeLimit) = 0;
    // The same, the completion told how it ended; null, the completion dropped, when none starts.
    virtual qor::auto_ptr<CancelableHandle> download(const MessagePointer& event, int32_t attachmentIndex,
                                                     Completion completion) = 0;
    virtual void eventChanged(const HistoryEventPointer& event) = 0;
    virtual void eventRemoved(const HistoryEventPointer& event) = 0;

    qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> onProgress;
    qor::callback<void(const EventHistory::Event::AttachmentInfo&)> onFinished;
};

using Registry = Registrator::FactoryList<Agent, const Registrator::Account&>;
Registry& registry();
} // namespace MediaDownload
} // namespace Softphone::Messaging
