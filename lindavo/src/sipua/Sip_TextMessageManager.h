// The account's SIP MESSAGE endpoint: it makes the objects that send text messages.
#pragma once

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_TextMessage.h"

#include "core/qor_auto_ptr.h"

namespace Sip
{
class TextMessageManager
{
public:
    explicit TextMessageManager(Shared& agent);
    TextMessageManager(const TextMessageManager&) = delete;
    TextMessageManager& operator=(const TextMessageManager&) = delete;

    Shared& agent() const noexcept { return *mShared; }

    // Sends the message to its `Contact`, from `from` or, when that is empty, from the account.
    qor::auto_ptr<OutgoingTextMessage> createOutgoingTextMessage(qor::auto_ptr<TextMessage> message,
                                                                 qor::auto_ptr<UriParts> from);

private:
    Shared::Reference mShared;
};
} // namespace Sip
