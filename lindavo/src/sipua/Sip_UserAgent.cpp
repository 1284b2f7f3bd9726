/*
 * Wires one account's SIP objects to the shared agent and handles the requests that arrive for it.
 * An INVITE becomes an IncomingCall in a queue, and a notifier tells the owner, who takes the call
 * and arms the next notification. Calls are also reachable through a shared registry, which the
 * INVITE limit counts and a CANCEL searches, so a call already taken from the queue is still
 * found. Much of the rest forwards to the agent, which holds the settings, builds the responses
 * and writes those sent outside a dialog.
 */
#include "sipua/Sip_UserAgent.h"

#include "core/qor_incident.h"
#include "sip/qor_net_sip_layer_feature_tags.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::string;
using qor::xml::tree;

UserAgent::UserAgent(qor::network::communicator2& communicator, Global* global,
                     qor::shared_ptr<Shared::Transport> transport, qor::auto_ptr<Settings> settings,
                     array_const_ref<char> prefix)
    : UserAgent(new Shared(communicator, global, std::move(transport), std::move(settings), prefix))
{
}

UserAgent::UserAgent(qor::network::communicator2& communicator, Global& global, qor::auto_ptr<Settings> settings,
                     array_const_ref<char> prefix)
    : UserAgent(new Shared(communicator, global, std::move(settings), prefix))
{
}

// The public constructors both end here. Members are built in the order of their declaration, and
// mShared must stay declared first because the initializers after it dereference it.
UserAgent::UserAgent(Shared* agent)
    : mShared(agent),
      mIncomingCallNotifier(mShared->dispatcher()),
      mPresencePackage(makePresencePackage()),
      mTextMessageManager(*mShared),
      mRegistration(*mShared),
      mPeerCapabilities(*mShared)
{
    // Last, so that every member exists before the first request reaches a handler.
    registerHandlers();
}

UserAgent::~UserAgent()
{
    // A call nobody took leaves its INVITE to the peer's own timeout rather than ringing on unseen.
    while (!mIncomingCalls.empty()) {
        // Each call is destroyed at the end of its pass, while the agent and the registry it was
        // given still exist.
        qor::auto_ptr<IncomingCall> call = mIncomingCalls.take();
        if (call && call->state() == IncomingCall::State::Undecided)
            call->ignore();
    }
    // The members go in reverse order: the handlers after the objects that could still answer for them.
}

void UserAgent::registerHandlers()
{
    // The lambdas capture this unguarded, so none may run once the object is gone. The handles are
    // members for that reason and share its lifetime.
    mInviteHandler = mShared->registerDialogRequestHandler(
        "INVITE", Shared::DialogRequestHandler(
                      [this](qor::auto_ptr<Dialog> dialog, int32_t requestId, qor::auto_ptr<tree> request) {
                          incomingInvite(std::move(dialog), requestId, std::move(request));
                      }));
    mCancelHandler = mShared->registerServerRequestHandler(
        "CANCEL", Shared::ServerRequestHandler([this](int32_t requestId, qor::auto_ptr<tree> request) {
            incomingCancel(requestId, std::move(request));
        }));
    mOptionsHandler = mShared->registerServerRequestHandler(
        "OPTIONS", Shared::ServerRequestHandler([this](int32_t requestId, qor::auto_ptr<tree> request) {
            incomingOptions(requestId, std::move(request));
        }));
}

// Runs from the constructor's initializer list, when the members declared after the package do not
// exist yet, so it may use nothing but mShared. Any other presence mode gives null, which users of
// the package have to check for.
qor::auto_ptr<PresencePackage> UserAgent::makePresencePackage()
{
    switch (mShared->settings().optional.presenceMode) {
    case Settings::PresenceMode::Publish:
        return qor::auto_ptr<PresencePackage>(new PublishPresencePackage(*mShared));
    case Settings::PresenceMode::P2P:
        return qor::auto_ptr<PresencePackage>(new P2PPresencePackage(*mShared));
    default:
        return nullptr;
    }
}

void UserAgent::setPresence(Presence* presence)
{
    if (mRegistration.registration)
        mRegistration.registration->setPresence(presence);
    if (mPresencePackage)
        mPresencePackage->setPresence(presence);
}

qor::auto_ptr<IncomingCall> UserAgent::nextIncomingCall()
{
    if (mIncomingCalls.empty())
        return nullptr;
    return mIncomingCalls.take();
}

void UserAgent::setIncomingCallNotification(qor::auto_ptr<qor::message> notification)
{
    // The message is armed before the queue is looked at, because notify needs one to post. With
    // an empty queue it stays armed until incomingInvite queues a call.
    mIncomingCallNotifier.set(std::move(notification));
    // A call queued while no notification was armed would otherwise ring unseen.
    if (!mIncomingCalls.empty())
        mIncomingCallNotifier.notify();
}

void UserAgent::incomingInvite(qor::auto_ptr<Dialog> dialog, int32_t requestId, qor::auto_ptr<tree> request)
{
    // A peer must not fill the account with calls that nobody decides on.
    int32_t undecided = 0;
    // The registry also holds calls the owner has taken but not decided, and they count too. With
    // 16 undecided, the next INVITE gets 486.
    for (const IncomingCall::Moniker& moniker : *mIncomingCallMonikers)
        undecided += moniker.call->state() == IncomingCall::State::Undecided;
    // The queue has its own limit because a cancelled call is not removed from it: such calls may
    // no longer count as undecided but still take up room.
    if (undecided >= maxUndecidedIncomingCalls || mIncomingCalls.size() >= maxUndecidedIncomingCalls) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mShared->correlationId());
            log.entry)
            log.message("Sip::UserAgent::incomingInvite\nToo many incoming calls waiting; answering busy.")
                .attribute("Undecided", undecided)
                .attribute("Queued", mIncomingCalls.size());
        dialog->writeServerResponse(requestId, mShared->createServerResponse("486", "Busy Here", *request));
        return;
    }
    // The call takes over dialog and request, so neither may be used after this. It is queued
    // before notify, so that whoever reacts to the message finds it.
    mIncomingCalls.push(qor::auto_ptr<IncomingCall>(
        new IncomingCall(*mShared, mIncomingCallMonikers, std::move(dialog), requestId, std::move(request))));
    mIncomingCallNotifier.notify();
}

void UserAgent::incomingCancel(int32_t requestId, qor::auto_ptr<tree> request)
{
    // The match is remembered and cancelled after the loop, so nothing the call does to the
    // registry can disturb the iteration.
    IncomingCall* cancelled = nullptr;
    for (const IncomingCall::Moniker& moniker : *mIncomingCallMonikers) {
        if (moniker.call->cancelledBy(*request)) {
            cancelled = moniker.call;
            break;
        }
    }
    mShared->writeServerResponse(requestId,
                                 cancelled ? mShared->createServerResponse("200", "OK", *request)
                                           : mShared->createServerResponse("481", "Call Does Not Exist", *request));
    // The CANCEL is answered first, then the INVITE with its 487 (RFC 3261, section 9.2).
    if (cancelled)
        cancelled->cancel(*request);
}

// Answers 200 whatever the account is doing, then uses the request to learn what the peer
// supports. The request stays owned here because its Contact is read after the response has gone.
void UserAgent::incomingOptions(int32_t requestId, qor::auto_ptr<tree> request)
{
    qor::auto_ptr<tree> response = mShared->createServerResponse("200", "OK", *request);
    (*response)["Headers"]["Accept"].text = array_const_ref<char>("application/sdp");
    mShared->writeServerResponse(requestId, std::move(response));

    const tree& contact = request->children.get("Headers").children.get("Contact-List").children.get("Contact");
    qor::network::sip::feature_set tags;
    tags.read_params(contact);
    // A Contact without feature tags says nothing about the peer, so what is already stored for it
    // stays.
    if (tags.empty())
        return;
    UriParts caller;
    mShared->getRemoteContactForIncomingCall(caller, *request);
    tree uri;
    // The key is the caller's contact rebuilt as a URI with this account's scheme; without a
    // usable address nothing is stored.
    const string address = mShared->formatUri(caller.toUri(uri, mShared->sipScheme()));
    if (!address.empty())
        mPeerCapabilities.setFromPeer(address, tags);
}

bool UserAgent::normalizeAddress(UriParts& parts, array_const_ref<char> text)
{
    // Kept because contact is rewritten below, and a text that fails to parse must become the user
    // part exactly as dialled.
    const string original(text);
    string contact(text);
    if (!(contact.size() >= 1 && contact[0] == '<' && contact[contact.size() - 1] == '>')) {
        // With the scheme sip, "1234" becomes "sip:1234" and then "<sip:1234>". It parses as a
        // host, is swapped into the user part, and the account's domain fills the gap.
        if (!array_const_ref<char>::begins_with_nocase(contact, "sip:") &&
            !array_const_ref<char>::begins_with_nocase(contact, "sips:") &&
            !array_const_ref<char>::begins_with_nocase(contact, "tel:"))
            contact = string(mShared->sipScheme()).append(":").append(contact);
        if (contact.size() == 0 || contact[0] != '<')
            contact.insert(0, "<");
        if (contact[contact.size() - 1] != '>')
            contact.append(">");
    }
    if (!mShared->parseContact(parts, contact)) {
        parts.userName = original;
    } else if (parts.userName.empty() && !parts.domain.empty()) {
        // "sip:1234" names a host only; a dialled number means the user.
        parts.userName.swap(parts.domain);
    }
    const Settings& account = mShared->settings();
    if (parts.domain.empty())
        parts.domain = account.domain;
    // Runs after the domain is filled in, so a defaulted domain gets the port as well. A port in
    // the text wins, and a foreign domain never receives the account's port.
    if (parts.domainPort.empty() && array_const_ref<char>::equals_nocase(parts.domain, account.domain))
        parts.domainPort = account.optional.domainPort;
    return true;
}

void UserAgent::enableKeepAlive(bool enabled, uint32_t intervalMilliseconds)
{
    mShared->enableKeepAlive(enabled, intervalMilliseconds);
}

void UserAgent::setNonStandardHeaders(qor::shared_ptr<const NonStandardHeaders> table)
{
    mShared->setNonStandardHeaders(std::move(table));
}

// The handle goes straight to the caller and no copy is kept here; the same holds for the three
// register functions below.
qor::auto_ptr<qor::handle> UserAgent::channelAddresses(qor::callback<void(Shared::ChannelAddresses)> callback)
{
    return mShared->channelAddresses(std::move(callback));
}

qor::auto_ptr<qor::handle> UserAgent::registerHeaderCallback(array_const_ref<char> name,
                                                             Shared::HeaderCallback callback)
{
    return mShared->registerHeaderCallback(name, std::move(callback));
}

qor::auto_ptr<qor::handle> UserAgent::registerResponseHeaderCallback(array_const_ref<char> name,
                                                                     Shared::HeaderCallback callback)
{
    return mShared->registerResponseHeaderCallback(name, std::move(callback));
}

qor::auto_ptr<qor::handle> UserAgent::registerBodyCallback(array_const_ref<char> contentType,
                                                           Shared::BodyCallback callback)
{
    return mShared->registerBodyCallback(contentType, std::move(callback));
}

qor::auto_ptr<Call> UserAgent::createCall(qor::auto_ptr<Call::Parameters> parameters, array_const_ref<char> prefix,
                                          const Call::Referral& referral)
{
    return qor::auto_ptr<Call>(new Call(*mShared, std::move(parameters), prefix, referral));
}
} // namespace Sip
