// The media upload and download agents of an account, the handles they hand out, and their process-wide factory
// registries.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_TransferHandle.h"
#include "Messaging/Messaging_Transports.h"
#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_Network.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"

#include <cstdint>

namespace Softphone::Messaging
{
using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
using HistoryEventPointer = EventHistory::EventPointer<EventHistory::Event>;

namespace MediaUpload
{
// Puts a message's attachments on the account's upload service. Used on the engine's main thread, where every
// report is made; owned by the account's registration agent.
class Agent : public TransferAgent
{
public:
    // Told once every attachment of the message has reached a final status.
    using Completion = qor::callback<void(const EventHistory::Event::AttachmentsStatusInfo& info)>;

    Agent() = default;
    ~Agent() override;

    virtual void updateAccount(const Registrator::Account& account) = 0;
    // Queues every attachment not uploaded yet; null, the completion dropped, when none was queued or one of them
    // already goes up. Releasing the handle silences the completion.
    virtual qor::auto_ptr<UploadHandle> upload(const HistoryEventPointer& event, Completion completion) = 0;
    virtual bool hasActiveTransfers() const = 0;
    // The transfers of the event, of one attachment or (id 0) of all of them.
    virtual void cancel(const HistoryEventPointer& event, uint32_t attachmentId) = 0;
    void cancel(int32_t transferId) override = 0;
    void cancel(const HistoryEventPointer& event) { cancel(event, 0); }
    // What the event history changed in an event, and an event it removed.
    virtual void eventChanged(const HistoryEventPointer& event) = 0;
    virtual void eventRemoved(const HistoryEventPointer& event) = 0;

    // Bytes sent of an attachment; each attachment that reached a final status.
    qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> onProgress;
    qor::callback<void(const EventHistory::Event::AttachmentInfo&)> onFinished;
};

using Registry = Softphone::FactoryRegistry<Agent, const Registrator::Account&>;
// Holds the HTTP agent's entry, made for an account with a media uploader.
Registry& registry();
} // namespace MediaUpload

namespace MediaDownload
{
// Fetches attachments of received messages. Used on the engine's main thread, where every report is made; owned by
// the account's registration agent.
class Agent : public TransferAgent
{
public:
    // Told once how the download ended.
    using Completion = qor::callback<void(const EventHistory::Event::AttachmentStatusInfo& info)>;

    Agent() = default;
    ~Agent() override;

    // A copy of the account, whose size limits `needsDownload` applies; transfers in progress keep running.
    virtual void updateAccount(const Registrator::Account& account);
    // Whether the attachment should be fetched now: not fetched yet (no file, status new) or failed before, and
    // within the account's size limit for the network in use when asked. False for an id the event lacks.
    virtual bool needsDownload(const HistoryEventPointer& event, uint32_t attachmentId, bool applySizeLimit);
    // Queues the download; null, the completion dropped, when the attachment is missing, downloaded, or being
    // downloaded. Releasing the handle silences the completion.
    virtual qor::auto_ptr<DownloadHandle> download(const HistoryEventPointer& event, uint32_t attachmentId,
                                                   Completion completion) = 0;
    virtual bool hasActiveTransfers() const = 0;
    // The transfers of the event, of one attachment or (id 0) of all of them.
    virtual void cancel(const HistoryEventPointer& event, uint32_t attachmentId) = 0;
    void cancel(int32_t transferId) override = 0;
    void cancel(const HistoryEventPointer& event) { cancel(event, 0); }
    virtual void eventChanged(const HistoryEventPointer& event) = 0;
    virtual void eventRemoved(const HistoryEventPointer& event) = 0;

    // Bytes received of an attachment; each attachment downloaded and in place.
    qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> onProgress;
    qor::callback<void(const EventHistory::Event::AttachmentInfo&)> onFinished;

protected:
    // The network the size limit follows: the engine's, none without an engine.
    virtual Network::Type networkType() const;

    // Null until the first account.
    qor::auto_ptr<Registrator::Account> mAccount;
};

using Registry = Softphone::FactoryRegistry<Agent, const Registrator::Account&>;
// Holds the HTTP agent's entry, made for every account.
Registry& registry();
} // namespace MediaDownload
} // namespace Softphone::Messaging
