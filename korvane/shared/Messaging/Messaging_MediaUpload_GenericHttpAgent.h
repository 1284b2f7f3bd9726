// The upload agent of an account with a media uploader: the queue of a message's attachments and their reports.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_TransferQueue.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>

namespace Softphone::Messaging::MediaUpload::Agents
{
// At most three uploads at a time; a message's attachments start in their order. An attachment without an upload
// target first announces its file to the account's media uploader ("POST" of its length and type) and takes the
// "url" of the answer as "contentUrl"; then its bytes go there ("PUT", through the checksum and, with a key, the
// cipher). This agent reports the message once every attachment has gone up, failed or been cancelled. Used on the
// engine's main thread; owned by the account's registration agent.
class GenericHttpAgent : public Agent
{
public:
    explicit GenericHttpAgent(const Registrator::Account& account);
    ~GenericHttpAgent() override;

    void updateAccount(const Registrator::Account& account) override;
    qor::auto_ptr<UploadHandle> upload(const HistoryEventPointer& event, Completion completion) override;
    bool hasActiveTransfers() const override { return mQueue.hasActive(); }
    using Agent::cancel;
    void cancel(int32_t transferId) override;
    void cancel(const HistoryEventPointer& event, uint32_t attachmentId) override;
    void eventChanged(const HistoryEventPointer&) override {}
    // A removed message's uploads are cancelled.
    void eventRemoved(const HistoryEventPointer& event) override { cancel(event); }

    // Priority 100, for accounts whose media uploader has a URL.
    static const Registry::Registration& registration();
    static bool hasMediaUploader(const Registrator::Account& account);
    const TransferQueue& queue() const noexcept { return mQueue; }

protected:
    // Sends the request an active transfer is at: the announcement without "contentUrl", else the bytes; whether
    // the client took it. An attachment without "contentPath", "contentType" or a readable file fails at once.
    bool startUpload(int32_t transferId, TransferClient& client, EventHistory::Event::Attachment& attachment);
    // The ends of an exchange: the attachment went up, or did not.
    void uploadSucceeded(int32_t transferId);
    void failUpload(int32_t transferId);
    // Over the engine's agent context; null without an engine.
    virtual qor::auto_ptr<TransferClient> createClient();

    qor::auto_ptr<Registrator::Account> mAccount;

private:
    // The completions of the announcement and of the bytes.
    void uploadTargetReceived(int32_t transferId);
    void uploadCompleted(int32_t transferId);
    // The uploader's credentials, no "Expect", at most five redirects, the identification headers.
    qor::network::http::client_options requestOptions() const;
    void continueUploading();
    void startTransfer(int32_t transferId);
    // Ends an active transfer with the attachment at the status, reports and serves the queue.
    void finish(int32_t transferId, int32_t status);
    void reportUploadStatus(const HistoryEventPointer& event, uint32_t attachmentId, int32_t transferId);
    qor::callback<void(const TransferQueue::Queued&)> cancelReport();

    TransferQueue mQueue;
    qor::array_map<int32_t, qor::shared_ptr<UploadTransfer>> mTransfers;
};
} // namespace Softphone::Messaging::MediaUpload::Agents
