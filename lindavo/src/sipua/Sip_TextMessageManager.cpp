#include "sipua/Sip_TextMessageManager.h"

#include <utility>

namespace Sip
{
TextMessageManager::TextMessageManager(Shared& agent) : mShared(&agent) {}

qor::auto_ptr<OutgoingTextMessage> TextMessageManager::createOutgoingTextMessage(qor::auto_ptr<TextMessage> message,
                                                                                 qor::auto_ptr<UriParts> from)
{
    return qor::auto_ptr<OutgoingTextMessage>(
        new OutgoingTextMessage::Standard(*this, std::move(message), std::move(from)));
}
} // namespace Sip
