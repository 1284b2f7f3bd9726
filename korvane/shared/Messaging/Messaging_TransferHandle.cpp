/*
 * Hands out transfer ids and, when a requester drops its handle, silences the transfers behind it
 * before cancelling those it may.
 */
#include "Messaging/Messaging_TransferHandle.h"

namespace Softphone::Messaging
{
namespace
{
// Only the main thread takes ids.
int32_t downloadIds = 0;
int32_t uploadIds = 0;
} // namespace

TransferAgent::~TransferAgent() = default;

int32_t nextDownloadTransferId() noexcept
{
    return ++downloadIds;
}

int32_t nextUploadTransferId() noexcept
{
    return ++uploadIds;
}

MediaDownload::DownloadHandle::~DownloadHandle()
{
    release(*mTransfer);
}

MediaUpload::UploadHandle::~UploadHandle()
{
    // Each record is released on its own, so one whose agent link is already cut is merely
    // silenced.
    for (const qor::shared_ptr<UploadTransfer>& transfer : mTransfers)
        release(*transfer);
}

bool MediaUpload::UploadHandle::isLinked() const noexcept
{
    for (const qor::shared_ptr<UploadTransfer>& transfer : mTransfers) {
        if (transfer->agent)
            return true;
    }
    return false;
}
} // namespace Softphone::Messaging
