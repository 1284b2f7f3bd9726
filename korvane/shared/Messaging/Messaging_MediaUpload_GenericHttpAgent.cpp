#include "Messaging/Messaging_MediaUpload_GenericHttpAgent.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_Engine.h"

#include <utility>

namespace Softphone::Messaging::MediaUpload
{
namespace
{
using Attachment = EventHistory::Event::Attachment;

qor::auto_ptr<Agent> createUploadAgent(const Registrator::Account& account)
{
    if (!Agents::GenericHttpAgent::hasMediaUploader(account))
        return {};
    return qor::auto_ptr<Agent>(new Agents::GenericHttpAgent(account));
}
} // namespace

Registry& registry()
{
    static Registry entries{&Agents::GenericHttpAgent::registration()};
    return entries;
}

namespace Agents
{
GenericHttpAgent::GenericHttpAgent(const Registrator::Account& account) : mAccount(new Registrator::Account(account)) {}

GenericHttpAgent::~GenericHttpAgent()
{
    for (auto& transfer : mTransfers)
        transfer.value->agent = nullptr;
}

const Registry::Registration& GenericHttpAgent::registration()
{
    static const Registry::Registration entry{100, &hasMediaUploader, &createUploadAgent};
    return entry;
}

bool GenericHttpAgent::hasMediaUploader(const Registrator::Account& account)
{
    return account.genericMediaUploader.valid;
}

void GenericHttpAgent::updateAccount(const Registrator::Account& account)
{
    checkThread("Softphone::Messaging::MediaUpload::GenericHttpAgent::updateAccount");
    mAccount.reset(new Registrator::Account(account));
}

qor::auto_ptr<TransferClient> GenericHttpAgent::createClient()
{
    Engine* engine = Engine::current();
    return engine ? makeHttpTransferClient(engine->getAgentContext()) : qor::auto_ptr<TransferClient>();
}

qor::auto_ptr<UploadHandle> GenericHttpAgent::upload(const HistoryEventPointer& event, Completion completion)
{
    checkThread("Softphone::Messaging::MediaUpload::GenericHttpAgent::upload");
    if (!event)
        return {};
    qor::auto_ptr<UploadHandle> handle;
    // Last to first: the queue is served from its end, so the attachments start in their order.
    for (int32_t i = event->attachments.size() - 1; i >= 0; --i) {
        Attachment* attachment = &event->attachments[i];
        if (!attachment || attachment->status == Attachment::uploaded)
            continue;
        // One already going up: nothing more is queued, and those queued so far stay queued, unheard.
        if (mQueue.isActive(uint32_t(attachment->id)))
            return {};
        qor::shared_ptr<UploadTransfer> transfer(new UploadTransfer{this, nextUploadTransferId(), completion});
        const int32_t transferId = transfer->transferId;
        mTransfers.set(transferId, transfer);
        if (!handle)
            handle.reset(new UploadHandle);
        handle->add(std::move(transfer));
        mQueue.enqueue({event, uint32_t(attachment->id), transferId});
        attachment->setStatus(Attachment::queuedForUpload);
        event->markModified();
    }
    if (!handle)
        return {};
    continueUploading();
    return handle->isLinked() ? std::move(handle) : qor::auto_ptr<UploadHandle>();
}

void GenericHttpAgent::continueUploading()
{
    const qor::callback<qor::auto_ptr<TransferClient>()> create([this] { return createClient(); });
    while (const int32_t transferId = mQueue.startNext(create))
        startTransfer(transferId);
}

void GenericHttpAgent::startTransfer(int32_t transferId)
{
    TransferQueue::Active* active = mQueue.findActive(transferId);
    const HistoryEventPointer event = active->event;
    const uint32_t attachmentId = active->attachmentId;
    Attachment* attachment = event->findAttachment(attachmentId);
    if (!attachment) {
        reportUploadStatus(event, attachmentId, transferId);
        mQueue.release(transferId);
        return;
    }
    if (startUpload(transferId, *active->client, *attachment)) {
        attachment->setStatus(Attachment::uploading);
        event->markModified();
        return;
    }
    attachment->setStatus(Attachment::uploadFailed);
    event->markModified();
    reportUploadStatus(event, attachmentId, transferId);
    mQueue.release(transferId);
}

void GenericHttpAgent::uploadSucceeded(int32_t transferId)
{
    finish(transferId, Attachment::uploaded);
}

void GenericHttpAgent::failUpload(int32_t transferId)
{
    finish(transferId, Attachment::uploadFailed);
}

void GenericHttpAgent::finish(int32_t transferId, int32_t status)
{
    TransferQueue::Active* active = mQueue.findActive(transferId);
    if (!active)
        return;
    const HistoryEventPointer event = active->event;
    const uint32_t attachmentId = active->attachmentId;
    if (Attachment* attachment = event->findAttachment(attachmentId); attachment && attachment->status != status) {
        attachment->setStatus(status);
        event->markModified();
    }
    reportUploadStatus(event, attachmentId, transferId);
    mQueue.release(transferId);
    continueUploading();
}

void GenericHttpAgent::cancel(int32_t transferId)
{
    checkThread("Softphone::Messaging::MediaUpload::GenericHttpAgent::cancel");
    mQueue.cancel(transferId, Attachment::uploading, Attachment::queuedForUpload, cancelReport());
    continueUploading();
}

void GenericHttpAgent::cancel(const HistoryEventPointer& event, uint32_t attachmentId)
{
    checkThread("Softphone::Messaging::MediaUpload::GenericHttpAgent::cancel");
    if (!event)
        return;
    mQueue.cancel(*event, attachmentId, Attachment::uploading, Attachment::queuedForUpload, cancelReport());
    continueUploading();
}

qor::callback<void(const TransferQueue::Queued&)> GenericHttpAgent::cancelReport()
{
    return [this](const TransferQueue::Queued& transfer) {
        reportUploadStatus(transfer.event, transfer.attachmentId, transfer.transferId);
    };
}

void GenericHttpAgent::reportUploadStatus(const HistoryEventPointer& event, uint32_t attachmentId, int32_t transferId)
{
    const qor::callback<void(const EventHistory::Event::AttachmentInfo&)> finished = onFinished;
    if (finished)
        finished({event, attachmentId});
    auto* found = mTransfers.find_entry(transferId);
    if (!found || !found->value->statusCallback)
        return;
    EventHistory::Event::AttachmentsStatusInfo info{event, {}, {}};
    for (const Attachment& attachment : event->attachments) {
        if (attachment.status == Attachment::uploaded)
            continue;
        if (attachment.status == Attachment::cancelled)
            info.cancelled.push_back(uint32_t(attachment.id));
        else if (attachment.status == Attachment::uploadFailed)
            info.failed.push_back(uint32_t(attachment.id));
        else
            return;
    }
    // Only the transfer that completes the message is forgotten.
    const qor::shared_ptr<UploadTransfer> transfer = found->value;
    const Completion completion = transfer->statusCallback;
    transfer->statusCallback = {};
    mTransfers.remove(transferId);
    transfer->agent = nullptr;
    completion(info);
}
} // namespace Agents
} // namespace Softphone::Messaging::MediaUpload
