/*
 * Supplies what a transport falls back on when it has no agents collection, and builds the typing
 * records of remote parties. Transport::host() passes questions to the host given to setHost, or
 * else to a default TransportHost, which mostly answers with null, false or nothing but lets the
 * account communicate and reads push tokens from the current engine.
 */
#include "Messaging/Messaging_Transports.h"

#include "Account/Registrator_Account.h"
#include "Softphone/Softphone_Engine.h"
#include "text/qor_dialable_address.h"

namespace Softphone::Messaging
{
InboundComposingInfo::InboundComposingInfo(EventHistory::StreamPointer given, const qor::dialable_address& address)
{
    active = true;
    stream = given;
    if (stream) {
        // The first match wins. Without a match, or without a stream, party stays empty.
        for (const EventHistory::StreamParty& candidate : stream->parties) {
            const qor::dialable_address classified = qor::dialable_address::parse(candidate.currentTransportUri);
            if (classified.kind() == address.kind() &&
                qor::array_const_ref<char>(classified.text()) == qor::array_const_ref<char>(address.text())) {
                party = candidate;
                break;
            }
        }
    }
    // A by-value parameter may live until the end of the caller's full expression, so its count is
    // dropped explicitly here.
    given.reset();
}

qor::string InboundComposingInfo::getKey() const
{
    if (!stream)
        return {};
    // The URI is parsed again so that the key holds its classified text, not the raw form: stream
    // key "a" and text "b" give "a/b".
    return qor::string(stream->streamKey())
        .append("/")
        .append(qor::dialable_address::parse(party.currentTransportUri).text());
}

CancelableHandle::~CancelableHandle() = default;

TransportHost::~TransportHost() = default;

bool TransportHost::hasAgent(qor::array_const_ref<char>) const
{
    return false;
}

bool TransportHost::mayActiveAccountCommunicate()
{
    return true;
}

void TransportHost::refreshBalance(qor::array_const_ref<char>) {}

Contacts::SmartContactsInterface* TransportHost::activeSmartContacts()
{
    return nullptr;
}

GroupManagementTransport::Interface* TransportHost::groupManagementTransport(qor::array_const_ref<char>)
{
    return nullptr;
}

OutgoingTransport::Base* TransportHost::outgoingTransport(qor::array_const_ref<char>)
{
    return nullptr;
}

PushToken::TokenSet TransportHost::pushTokens() const
{
    const Engine* engine = Engine::current();
    return engine ? engine->getPushTokens() : PushToken::TokenSet();
}

const Registrator::Account* TransportHost::findAccount(qor::array_const_ref<char>) const
{
    return nullptr;
}

MediaUpload::Agent* TransportHost::getMediaUploadAgent(qor::array_const_ref<char>) const
{
    return nullptr;
}

Transport::Transport(qor::array_const_ref<char> logName)
{
    mLog.name = qor::string(logName);
}

Transport::~Transport() = default;

void Transport::setAccount(const Registrator::Account& account)
{
    mAccountId = qor::string(account.id.view());
    // Recomputed on each call, so a new account without these properties turns logging off. Only
    // emptiness counts: even "0" turns it on.
    mLog.enabled = !account.property("genericSmsSendLogging").empty() ||
                   !account.property("genericSmsFetchLogging").empty() ||
                   !account.property("genericSmsLogging").empty();
}

TransportHost& Transport::host() const noexcept
{
    // One instance serves all transports without a host; it has no fields, so they share no state
    // through it.
    static TransportHost none;
    return mHost ? *mHost : none;
}

TransportFactory::~TransportFactory() = default;
} // namespace Softphone::Messaging
