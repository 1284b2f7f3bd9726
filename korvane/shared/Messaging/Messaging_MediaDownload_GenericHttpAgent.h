// The download agent of every account: attachments fetched over HTTP into a temporary file, checked and placed in
// the attachments folder under a readable name that replaces nothing.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_TransferQueue.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>

namespace Softphone::Messaging::MediaDownload::Agents
{
// At most three downloads at a time, the most recently asked first. A download streams through decryption (when
// the attachment holds a key) and CRC-32 into a temporary file, truncated when it is opened; a complete answer of
// the "2xx" family whose checksum matches "hash" is moved into the attachments folder. Used on the engine's main
// thread; owned by the account's registration agent.
class GenericHttpAgent : public Agent
{
public:
    explicit GenericHttpAgent(const Registrator::Account& account);
    ~GenericHttpAgent() override;

    qor::auto_ptr<DownloadHandle> download(const HistoryEventPointer& event, uint32_t attachmentId,
                                           Completion completion) override;
    bool hasActiveTransfers() const override { return mQueue.hasActive(); }
    using Agent::cancel;
    void cancel(int32_t transferId) override;
    void cancel(const HistoryEventPointer& event, uint32_t attachmentId) override;
    void eventChanged(const HistoryEventPointer&) override {}
    // A removed message's downloads are cancelled.
    void eventRemoved(const HistoryEventPointer& event) override { cancel(event); }

    // Priority 100, for every account.
    static const Registry::Registration& registration();
    const TransferQueue& queue() const noexcept { return mQueue; }

protected:
    // Over the engine's agent context; null without an engine.
    virtual qor::auto_ptr<TransferClient> createClient();

private:
    void continueDownloading();
    void startTransfer(int32_t transferId);
    void downloadCompleted(int32_t transferId);
    // Moves the closed temporary file to its final name; false when the move fails.
    bool placeFile(EventHistory::Event::Attachment& attachment, const TransferClient& client);
    void failDownload(int32_t transferId);
    qor::callback<void(const TransferQueue::Queued&)> cancelReport();
    void reportDownloadStatus(const HistoryEventPointer& event, uint32_t attachmentId, bool success,
                              int32_t transferId);

    TransferQueue mQueue;
    qor::array_map<int32_t, qor::shared_ptr<DownloadTransfer>> mTransfers;
};
} // namespace Softphone::Messaging::MediaDownload::Agents
