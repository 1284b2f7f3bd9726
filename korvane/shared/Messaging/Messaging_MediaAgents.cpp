#include "Messaging/Messaging_MediaAgents.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Attachment.h"
#include "Registrator/Registrator_Account.h"

namespace Softphone::Messaging
{
MediaUpload::Agent::~Agent() = default;

MediaDownload::Agent::~Agent() = default;

void MediaDownload::Agent::updateAccount(const Registrator::Account& account)
{
    mAccount.reset(new Registrator::Account(account));
}

Network::Type MediaDownload::Agent::networkType() const
{
    Context* context = Context::current();
    return context ? context->getNetworkType() : Network::Type::None;
}

bool MediaDownload::Agent::needsDownload(const HistoryEventPointer& event, uint32_t attachmentId, bool applySizeLimit)
{
    const EventHistory::Attachment* attachment = event ? event->findAttachment(attachmentId) : nullptr;
    if (!attachment)
        return false;
    if (applySizeLimit && mAccount) {
        // A limit below 0 is none; a size equal to the limit passes.
        const int32_t limit = networkType() == Network::Type::WiFi ? mAccount->wifi.maxAutomaticDownloadContentSize
                                                                   : mAccount->cellular.maxAutomaticDownloadContentSize;
        const qor::optional<int64_t> size = attachment->getSize();
        if (limit >= 0 && size && *size > limit)
            return false;
    }
    if (attachment->status == EventHistory::Attachment::downloadFailed)
        return true;
    return attachment->status == EventHistory::Attachment::fresh && attachment->text("contentPath").empty();
}
} // namespace Softphone::Messaging
