// The handles through which a requester follows or abandons an attachment transfer, and the record each shares
// with its agent.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_Transports.h"
#include "Softphone/Softphone_LoopThread.h"
#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>

namespace Softphone::Messaging
{
// What a transfer's record links back to: an agent that cancels its transfers by id. Used on the engine's main
// thread.
class TransferAgent
{
public:
    TransferAgent() = default;
    TransferAgent(const TransferAgent&) = delete;
    TransferAgent& operator=(const TransferAgent&) = delete;
    virtual ~TransferAgent();

    virtual void cancel(int32_t transferId) = 0;

protected:
    // Ends the process in the checked builds when `call` runs off the thread that made the agent.
    void checkThread(const char* call) const noexcept { mThread.check(call); }

private:
    Softphone::LoopThread mThread;
};

// One transfer, shared by its agent's map and the requester's handle. The agent link is cut once the transfer has
// been reported and forgotten; the status callback is taken once, by the report, or cleared by the handle.
template <typename Report>
struct TransferSharedData
{
    TransferAgent* agent = nullptr;
    int32_t transferId = 0;
    qor::callback<void(const Report&)> statusCallback;
};
using DownloadTransfer = TransferSharedData<EventHistory::Event::AttachmentStatusInfo>;
using UploadTransfer = TransferSharedData<EventHistory::Event::AttachmentsStatusInfo>;

// The process-wide transfer ids, one counter per direction, the first being 1.
int32_t nextDownloadTransferId() noexcept;
int32_t nextUploadTransferId() noexcept;

// The base of the transfer handles: releasing one silences its transfers and, when marked for cancel
// (`markForCancel`), cancels those its agent still runs. Owned by the requester, on the engine's main thread.
class TransferHandle : public CancelableHandle
{
protected:
    template <typename Report>
    void release(TransferSharedData<Report>& transfer) const
    {
        transfer.statusCallback = {};
        if (isMarkedForCancel() && transfer.agent)
            transfer.agent->cancel(transfer.transferId);
    }
};

namespace MediaDownload
{
// One download.
class DownloadHandle : public TransferHandle
{
public:
    explicit DownloadHandle(qor::shared_ptr<DownloadTransfer> transfer) noexcept : mTransfer(std::move(transfer)) {}
    ~DownloadHandle() override;

    const DownloadTransfer& transfer() const noexcept { return *mTransfer; }

private:
    qor::shared_ptr<DownloadTransfer> mTransfer;
};
} // namespace MediaDownload

namespace MediaUpload
{
// The uploads of one message, one per attachment that the call queued.
class UploadHandle : public TransferHandle
{
public:
    UploadHandle() = default;
    ~UploadHandle() override;

    void add(qor::shared_ptr<UploadTransfer> transfer) { mTransfers.push_back(std::move(transfer)); }
    // Whether an agent still runs one of them.
    bool isLinked() const noexcept;
    qor::array_const_ref<qor::shared_ptr<UploadTransfer>> transfers() const noexcept { return mTransfers; }

private:
    qor::array<qor::shared_ptr<UploadTransfer>> mTransfers;
};
} // namespace MediaUpload
} // namespace Softphone::Messaging
