#include "Messaging/Messaging_Transports.h"
#include "Messaging/Messaging_MediaAgents.h"

namespace Softphone::Messaging
{
CancelableHandle::~CancelableHandle() = default;

Transport::~Transport() = default;

TransportFactory::~TransportFactory() = default;

MediaUpload::Agent::~Agent() = default;

MediaUpload::Registry& MediaUpload::registry()
{
    static Registry entries;
    return entries;
}

MediaDownload::Agent::~Agent() = default;

MediaDownload::Registry& MediaDownload::registry()
{
    static Registry entries;
    return entries;
}
} // namespace Softphone::Messaging
