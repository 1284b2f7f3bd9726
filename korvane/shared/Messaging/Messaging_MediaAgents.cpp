#include "Messaging/Messaging_MediaAgents.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_Engine.h"

namespace Softphone::Messaging
{
MediaUpload::Agent::~Agent() = default;

MediaDownload::Agent::~Agent() = default;

void MediaDownload::Agent::updateAccount(const Registrator::Account& account)
{
    checkThread("Softphone::Messaging::MediaDownload::Agent::updateAccount");
    mAccount.reset(new Registrator::Account(account));
}

Network::Type MediaDownload::Agent::networkType() const
{
    Engine* engine = Engine::current();
    return engine ? engine->getNetworkType() : Network::Type::None;
}

bool MediaDownload::Agent::needsDownload(const HistoryEventPointer& event, uint32_t attachmentId, bool applySizeLimit)
{
    checkThread("Softphone::Messaging::MediaDownload::Agent::needsDownload");
    const EventHistory::Event::Attachment* attachment = event ? event->findAttachment(attachmentId) : nullptr;
    if (!attachment)
        return false;
    if (applySizeLimit && mAccount) {
        // A limit below 0 is none; a size equal to the limit passes.
        const int32_t limit = networkType() == Network::Type::WiFi ? mAccount->wifi.maxAutomaticDownloadContentSize
                                                                   : mAccount->cellular.maxAutomaticDownloadContentSize;
        const qor::optional<int64_t> size = attachment->getContentLength();
        if (limit >= 0 && size && *size > limit)
            return false;
    }
    if (attachment->status == EventHistory::Event::Attachment::downloadFailed)
        return true;
    return attachment->status == EventHistory::Event::Attachment::fresh &&
           attachment->attributes.text("contentPath").empty();
}
} // namespace Softphone::Messaging
