/*
 * Keeps one contact registered with a SIP registrar by driving REGISTER transactions through a
 * state machine. Public calls, timers, responses and transport errors all end in setState, which
 * notifies observers, or in writeRegisterRequest, which builds the message from the current state
 * and bindings. Before a registration goes out, a pre-send hook may turn it into the removal of a
 * contact left from earlier, and the response handler then writes the registration again. The
 * state, the previous state and the presence of a request object together decide what a response
 * means, so their order of change matters.
 */
#include "sipua/Sip_RegistrationDefault.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_message.h"
#include "text/qor_xml_writer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
namespace sip = qor::network::sip;

// Serves mActualExpiry and the time left until it. Values of this clock may be compared with each
// other but not with unixSecondsNow, which counts seconds of the calendar clock.
int64_t nowMilliseconds() noexcept
{
    return qor::time::stopwatch().elapsed_ms();
}

// Stamps in the registered contacts use calendar time, because the bindings can be handed out and
// adopted again later, when a counter private to one run would mean nothing.
int64_t unixSecondsNow() noexcept
{
    return qor::time::parts::now_utc().to_unix_seconds();
}

string decimal(int64_t value)
{
    string out;
    qor::append_decimal(out, value);
    return out;
}

string pretty(const tree& element)
{
    string out;
    qor::xml::append_formatted(out, element, "pretty");
    return out;
}

const tree& child(const tree& element, const char* name)
{
    return element.children.get(name);
}

// Reads a parameter of the Contact header itself, where expires, reg-id and +sip.instance stand.
// rinstance stands inside the URI instead and needs uriParamOf.
array_const_ref<char> paramOf(const tree& element, const char* name)
{
    return child(element, "Params").attributes.get(name).value;
}

array_const_ref<char> uriParamOf(const tree& contact, const char* name)
{
    return child(child(contact, "Uri"), "Params").attributes.get(name).value;
}

// Looks through the whole stack, since the telling error may lie below others. The domain is
// compared by address, so an equal code number from another domain does not match.
bool containsError(const qor::error_stack& errors, const qor::error_domain& domain, int32_t code)
{
    for (const qor::error_stack::entry& entry : errors.entries) {
        if (entry.error.domain == &domain && entry.error.code == code)
            return true;
    }
    return false;
}

// The first Contact of a message, made when missing.
tree& firstContact(tree& message)
{
    tree& list = message["Headers"]["Contact-List"];
    // Searching after -1 starts at the first child, and a negative result means there is no
    // Contact. The reference returned points into the message, so writing through it changes the
    // request.
    const int32_t at = list.children.find_next("Contact", -1);
    return at < 0 ? list.children.add(stable_string::intern("Contact")) : list.children[at];
}

string errorsText(const qor::array<qor::error>& errors)
{
    string text;
    for (int32_t i = 0; i < errors.size(); ++i) {
        if (i > 0)
            text.append("\n");
        text.append(errors[i].format());
    }
    return text;
}
} // namespace

// The stored sequence number is cleared before the saved bindings are adopted: adoptBindings
// leaves it alone when the saved one is empty, and it then stays empty until nextCSeq is first
// called. The callbacks capture this, which is why the destructor has to detach and cancel.
RegistrationDefault::RegistrationDefault(Shared& agent, Holder& owner)
    : IRegistration(agent),
      mStateChanged(agent.dispatcher()),
      mTimers(agent.dispatcher()),
      mListener(agent),
      mOwner(&owner)
{
    enter("Sip::RegistrationDefault::constructorBody");
    mExpires = agent.preferredRegistrationExpires(300);
    mBindings.seqNo.clear();
    adoptBindings(agent.settings().optional.registrationState);
    mListener.onNetworkParametersChanged = [this] { networkParametersChanged(); };
    mListener.onTransportError = [this](qor::shared_ptr<const qor::error_stack> errors) {
        onTransportError(std::move(errors));
    };
    mListener.onRegisterPreSend = [this](tree& request) { registerRequestPreSend(request); };
    mPresenceListener.presenceObjectChanged = [this] { updateMyServiceStatus(); };
}

// Stops what could call back into this object, namely presence, timers, the refresh token and the
// running request, before the members are destroyed. No state change is made here, so observers
// are not told of a transition.
RegistrationDefault::~RegistrationDefault()
{
    enter("Sip::RegistrationDefault::~RegistrationDefault");
    mPresenceListener.attach(nullptr);
    mTimers.cancel_all();
    mCoordinatorToken.reset();
    mRequest.reset();
    mStateChanged.cancel();
}

IRegistration::State RegistrationDefault::doRealState()
{
    enter("Sip::RegistrationDefault::doRealState");
    return mState;
}

IRegistration::State RegistrationDefault::doPreState()
{
    enter("Sip::RegistrationDefault::doPreState");
    return mPreState;
}

// Hides a refresh from callers: while a contact that was Registered is registering again, the
// answer stays Registered. doRealState shows Registering in the same moment. setState relies on
// this too when it tells the agent whether we are registered.
IRegistration::State RegistrationDefault::doState()
{
    enter("Sip::RegistrationDefault::doState");
    if (mState == State::Registering && mPreState == State::Registered)
        return State::Registered;
    return mState;
}

// Appends to the caller's array without clearing it, so errors already there are kept.
void RegistrationDefault::doError(qor::array<qor::error>& errors)
{
    enter("Sip::RegistrationDefault::doError");
    for (const qor::error& error : mErrors)
        errors.push_back(error);
}

array_const_ref<char> RegistrationDefault::doLastResponseCodeAndPhrase()
{
    enter("Sip::RegistrationDefault::doLastResponseCodeAndPhrase");
    return mLastCodeAndPhrase;
}

const tree& RegistrationDefault::doRedirectionContact()
{
    enter("Sip::RegistrationDefault::doRedirectionContact");
    return mRedirectionContact;
}

// Clamps to the range 0 to 2147483647, so an expiry in the past gives 0 and not a negative time.
int32_t RegistrationDefault::millisecondsLeft() const noexcept
{
    const int64_t left = mActualExpiry - nowMilliseconds();
    return left <= 0 ? 0 : int32_t(std::min<int64_t>(left, 2147483647));
}

// The result is in milliseconds, unlike mExpires, which is in seconds.
int32_t RegistrationDefault::doActualExpires()
{
    enter("Sip::RegistrationDefault::doActualExpires");
    return millisecondsLeft();
}

// There is one waiting message at a time: the former one is cancelled before the new one takes its
// place.
void RegistrationDefault::doNotifyStateChanged(qor::auto_ptr<qor::message> message)
{
    enter("Sip::RegistrationDefault::doNotifyStateChanged");
    mStateChanged.cancel();
    mStateChanged.set(std::move(message));
}

void RegistrationDefault::doCancelStateChanged()
{
    enter("Sip::RegistrationDefault::doCancelStateChanged");
    mStateChanged.cancel();
    mStateChanged.set({});
}

void RegistrationDefault::doRegisterWithServer()
{
    enter("Sip::RegistrationDefault::doRegisterWithServer");
    doRegisterWithServer(ApplicationState::Foreground);
}

// While a registration request is running, the call just stores the hint, which the next request
// will use. Registering without a request happens while a retry waits for its timer, and then the
// REGISTER is written at once.
void RegistrationDefault::doRegisterWithServer(ApplicationState hint)
{
    enter("Sip::RegistrationDefault::doRegisterWithServer");
    mHint = hint;
    const bool now = !(mState == State::Registering && mRequest);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::doRegisterWithServer")
            .attribute("State", stateName(mState))
            .attribute("Request In Progress", yesNo(bool(mRequest)))
            .attribute("Register Now", yesNo(now))
            .attribute("Registered Contacts", pretty(mBindings.registeredContacts));
    if (!now)
        return;
    // setState returns early when the state does not change, so the timers must be cancelled by
    // hand here. Otherwise a waiting retry would fire later and write a second REGISTER.
    if (mState == State::Registering)
        cancelReregistrationAndReconnectionTimers();
    else
        setState(State::Registering);
    writeRegisterRequest();
}

// The reason must be stored before the call below, because writeRegisterRequest may run inside it
// and copies the reason into the request. Leaving Unregistering clears it again.
void RegistrationDefault::doUnregisterFromServer(const Warning& reason)
{
    enter("Sip::RegistrationDefault::doUnregisterFromServer");
    mUnregisterReason = reason;
    doUnregisterFromServer();
}

// With a registration still in flight, this changes the state and sends nothing. The response
// handler finds Unregistering with Registering as the previous state and finishes the job, since
// the registrar may by then hold our contact.
void RegistrationDefault::doUnregisterFromServer()
{
    enter("Sip::RegistrationDefault::doUnregisterFromServer");
    // Has to be computed before setState, which overwrites the Registered state tested here.
    const bool now = mState == State::Registered || !mRequest;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::doUnregisterFromServer")
            .attribute("State", stateName(mState))
            .attribute("Request In Progress", yesNo(bool(mRequest)))
            .attribute("Unregister Now", yesNo(now));
    setState(State::Unregistering);
    if (now)
        writeRegisterRequest();
}

void RegistrationDefault::doReset(const Bindings& bindings)
{
    enter("Sip::RegistrationDefault::doReset");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::doReset");
    // The waiting message is cancelled before the reset, because privateReset passes through
    // setState and would notify it of the change to NotRegistered.
    doCancelStateChanged();
    privateReset(bindings);
    // The retry count is cleared here and not in privateReset, because onTransportError calls
    // privateReset between two attempts and would otherwise lose its count and retry without end.
    mRetryCount = 0;
}

void RegistrationDefault::doReset()
{
    enter("Sip::RegistrationDefault::doReset");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::doReset");
    doCancelStateChanged();
    privateReset();
    mRetryCount = 0;
}

const RegistrationDefault::Bindings& RegistrationDefault::doRegistrationState()
{
    enter("Sip::RegistrationDefault::doRegistrationState");
    return mBindings;
}

void RegistrationDefault::doSetPresence(Presence* presence)
{
    enter("Sip::RegistrationDefault::doSetPresence");
    mPresenceListener.attach(presence);
}

// Tells whether the current request belongs to a registration. That is still so after an
// unregistration was asked for in the middle of it, which shows as Unregistering with Registering
// as the previous state. Once the state has passed through Registered, the previous state differs
// and the answer is false.
bool RegistrationDefault::isRegisteringMode() const noexcept
{
    return mState == State::Registering || (mState == State::Unregistering && mPreState == State::Registering);
}

// Builds the REGISTER for the present state: Unregistering asks for 0 seconds, any other state for
// mExpires. It does not check whether a request is running but replaces it, so callers decide
// first whether that is wanted.
void RegistrationDefault::writeRegisterRequest()
{
    enter("Sip::RegistrationDefault::writeRegisterRequest");
    Shared& shared = agent();
    const Settings& settings = shared.settings();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, shared.correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::writeRegisterRequest").attribute("State", stateName(mState));
    qor::auto_ptr<tree> request = shared.newRequest("REGISTER");
    const array_const_ref<char> scheme = shared.sipScheme();
    tree uri(stable_string::intern("Uri"));
    uri.attributes["scheme"] = scheme;
    uri.attributes["host"] = settings.domain;
    if (!settings.optional.domainPort.empty())
        uri.attributes["port"] = settings.optional.domainPort;
    // The request URI names just the domain and its port. The account appears in To, as REGISTER
    // requires.
    request->attributes["uri"] = shared.formatUri(uri);
    tree& headers = (*request)["Headers"];
    tree& to = headers["To"];
    // Empties the To element but keeps its name, so nothing that newRequest put there mixes with
    // the address built from the settings.
    to = tree(to.name);
    UriParts(settings).toNameAddr(to, scheme);
    const bool unregistering = mState == State::Unregistering;
    const string expires = decimal(unregistering ? 0 : mExpires);
    headers["Expires"].text = expires;
    if (unregistering)
        mUnregisterReason.addTo(*request);
    // The same Call-ID goes into each REGISTER until other bindings are adopted. Together with the
    // rising sequence number it lets the registrar order our requests.
    headers["Call-ID"].text = mBindings.callId;
    if (mHint == ApplicationState::Background)
        headers["P-hint"].text = array_const_ref<char>("background");
    // After a completed registration, the removal must name the contact that was registered, not
    // the one the new request would carry, which may have another address. In other cases the
    // request's own contact is marked with our identifier.
    if (unregistering && mPreState == State::Registered) {
        replaceContactAndViaWithContactToUnregister(*request, mCurrentContact);
    } else {
        tree& contact = firstContact(*request);
        // The same stored identifier goes to one of two places: the reg-id header parameter when
        // sip.instance is among the capabilities, otherwise the rinstance parameter inside the
        // URI. indexOfMostRecentMatchingContact looks for it in the same places.
        if (settings.optional.capabilities.find("sip.instance"))
            contact["Params"].attributes["reg-id"] = mBindings.rinstance;
        else
            contact["Uri"]["Params"].attributes["rinstance"] = mBindings.rinstance;
        contact["Params"].attributes["expires"] = expires;
    }
    // Plain assignment would create the new request while the old one is still held, so the old
    // one is released first.
    mRequest.reset();
    mRequest = shared.writeClientRequest(shared.currentRouteSet(), std::move(request),
                                         Shared::SequenceSource(this, &RegistrationDefault::nextCSeq),
                                         Shared::ResponseCallback(this, &RegistrationDefault::onResponse),
                                         Shared::ErrorCallback(this, &RegistrationDefault::onRequestError));
}

// Sorts a response by what the request was for: an unregistration, the removal of a stale contact,
// or a registration of our own. Mode and state are read at the top, because the handlers below
// change them.
void RegistrationDefault::onResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    enter("Sip::RegistrationDefault::onResponse");
    const bool registering = isRegisteringMode();
    const State entered = mState;
    const array_const_ref<char> code = response->attributes.get("code").value;
    mLastCodeAndPhrase = code;
    mLastCodeAndPhrase.append(" ");
    mLastCodeAndPhrase.append(response->attributes.get("phrase").value);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::onResponse")
            .attribute("State", stateName(mState))
            .attribute("Code", mLastCodeAndPhrase);
    // A provisional response such as 100 updates the last code and phrase but leaves the request
    // running.
    const char kind = statusClass(code);
    if (kind == '1')
        return;
    // The request must be gone before the handlers run: they may write a new one, and
    // doUnregisterFromServer takes a held request as a sign to wait.
    mRequest.reset();
    if (!registering) {
        if (kind == '2') {
            if (isUnregisterStaleContactsEnabled())
                dropFirstRegisteredContact();
            privateReset();
            return;
        }
        // A refused unregistration skips onRefused, so 301 and 423 get no special treatment here
        // and end as plain errors.
        onRefusedCredentials(*response);
        return;
    }
    // A final response ends the removal whatever its code, even a refusal. The contact leaves the
    // list either way, so each round shortens it and the loop ends. With two stored contacts that
    // differ from ours, two removals are sent before the third REGISTER registers our own.
    if (mUnregisteringStale) {
        dropFirstRegisteredContact();
        mUnregisteringStale = false;
        // If an unregistration was asked for during the removal, our own contact is not registered
        // afterwards and the object goes straight back to NotRegistered.
        if (entered == State::Unregistering)
            privateReset();
        else
            writeRegisterRequest();
        return;
    }
    if (kind == '2') {
        onRegistered(*response, entered);
        return;
    }
    onRefused(*response);
}

// Takes over what the registrar granted, then arranges the refresh. The state passed in is the one
// held when the response arrived, and Unregistering there means that the fresh registration must
// be undone at once.
void RegistrationDefault::onRegistered(const tree& response, State entered)
{
    enter("Sip::RegistrationDefault::onRegistered");
    Shared& shared = agent();
    // The unregistration asked for meanwhile keeps its Warning through the pass in Registered.
    const Warning reason = mUnregisterReason;
    const tree& headers = child(response, "Headers");
    const tree& contacts = child(headers, "Contact-List");
    enter("Sip::RegistrationDefault::findMostRecentMatchingContact");
    const int32_t index = indexOfMostRecentMatchingContact(contacts, child(headers, "Expires").text, mCurrentContact);
    // An index equal to the number of children means that no contact fits. The pointer refers into
    // the response and is valid just as long as that is.
    const tree* match = index < contacts.children.size() ? &contacts.children[index] : nullptr;
    const uint32_t granted = grantedSeconds(headers, match);
    // No time for our contact: the registrar keeps no binding of ours, and nothing is registered.
    if (granted == 0) {
        mCurrentContact = tree();
        shared.resetCurrentContact();
        // With nothing registered there is nothing to remove, so an unregistration asked for
        // meanwhile is already fulfilled.
        if (entered == State::Unregistering) {
            privateReset();
            return;
        }
        setStateError(sipErrorCode(sip::error::general), QOR_LOCATION,
                      "The registrar granted 0 seconds to our contact.");
        return;
    }
    mRetryCount = 0;
    // This comes before the refresh is scheduled, since leaving Registering cancels the timers and
    // the coordinator token. Scheduling first would lose the refresh.
    setState(State::Registered);
    shared.setCurrentContact(match ? *match : mCurrentContact);
    shared.setServiceCapabilities(child(headers, "Allow-List").children.find_next("MESSAGE", -1) >= 0);
    // The cap keeps the time within 32 bits when counted in milliseconds: 2147483 seconds give
    // 2147483000, just below 2147483647.
    mActualExpiry = nowMilliseconds() + int64_t(std::min<uint32_t>(granted, 2147483)) * 1000;
    // Replaces the provisional expiry written before sending, which rested on the time we asked
    // for, with the time granted. It needs mActualExpiry to be set already.
    if (isUnregisterStaleContactsEnabled() && !mBindings.registeredContacts.children.empty())
        setRegisteredContactExpiry(mBindings.registeredContacts.children[0], millisecondsLeft());
    // The pass through Registered is what makes this work: it leaves Registered as the previous
    // state, so writeRegisterRequest removes mCurrentContact, and isRegisteringMode no longer
    // takes the answer for that of a registration.
    if (entered == State::Unregistering) {
        doUnregisterFromServer(reason);
        return;
    }
    // When the owner has a refresher, the refresh is scheduled through it and no timer of our own
    // is started, so there are not two sources of refreshes. The token is kept for as long as the
    // schedule should stand.
    if (mOwner && mOwner->refresher) {
        mCoordinatorToken.reset();
        mCoordinatorToken = mOwner->refresher->schedule(uint32_t(shared.effectiveExpires(millisecondsLeft())));
        return;
    }
    mTimers.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &RegistrationDefault::reregisterWithServer)),
        shared.refreshTimeoutFromGrant(millisecondsLeft()));
}

// Handles a refused registration. The current contact is forgotten first, so that a repeated
// request, as after 423, has its own contact taken up again by registerRequestPreSend.
void RegistrationDefault::onRefused(const tree& response)
{
    enter("Sip::RegistrationDefault::onRefused");
    // Our contact was put on the list before sending. After a refusal it has to go, or a later
    // registration could treat it as a stale contact to remove.
    if (isUnregisterStaleContactsEnabled())
        dropFirstRegisteredContact();
    mCurrentContact = tree();
    agent().resetCurrentContact();
    const array_const_ref<char> code = response.attributes.get("code").value;
    const tree& headers = child(response, "Headers");
    if (code == array_const_ref<char>("301")) {
        const tree& list = child(headers, "Contact-List");
        const int32_t first = list.children.find_next("Contact", -1);
        // A 301 without a Contact leaves an empty redirection contact, and the state becomes Error
        // all the same. Following the redirection is left to the user of this class.
        mRedirectionContact = first < 0 ? tree() : list.children[first];
        setStateError(Error::make(Error::MovedPermanently), QOR_LOCATION, pretty(mRedirectionContact));
        return;
    }
    if (code == array_const_ref<char>("423")) {
        const array_const_ref<char> text = child(headers, "Min-Expires").text;
        // Only a longer interval answers "too brief": a shorter or equal one would repeat for ever.
        const uint32_t demanded = expiresFromText(text, mExpires);
        if (demanded <= mExpires) {
            string note("Missing or invalid Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: ");
            note.append(text);
            setStateError(sipErrorCode(sip::error::protocol_violation), QOR_LOCATION, note);
            return;
        }
        // With 300 seconds asked and Min-Expires 1800, the REGISTER is repeated with 1800, and
        // later refreshes keep that value until privateReset restores the preferred one. A demand
        // of 60 would have ended in the error above.
        mExpires = demanded;
        writeRegisterRequest();
        return;
    }
    onRefusedCredentials(response);
}

// Shared by refused registrations and refused unregistrations. The stale challenge is tested
// first, because a 401 or 407 would otherwise be taken as a verdict on the credentials.
void RegistrationDefault::onRefusedCredentials(const tree& response)
{
    enter("Sip::RegistrationDefault::onRefusedCredentials");
    const array_const_ref<char> code = response.attributes.get("code").value;
    // A registrar that found our fresh nonce stale again has not refused the credentials: it failed, and the
    // registration is retried later as any failed one.
    if ((code == array_const_ref<char>("401") || code == array_const_ref<char>("407")) &&
        AuthenticationDigest::isStaleChallenge(response)) {
        setStateError(sipErrorCode(sip::error::general), QOR_LOCATION, agent().printedMessage(response));
        return;
    }
    if (agent().isUnauthorizedCode(code)) {
        // The phrase must match exactly: a 403 with another phrase leads to Unauthorized, while
        // this one yields an error of its own.
        if (code == array_const_ref<char>("403") &&
            response.attributes.get("phrase").value == array_const_ref<char>("Forbidden SIP Server")) {
            setStateError(Error::make(Error::ForbiddenSipServer), QOR_LOCATION, {});
            return;
        }
        setState(State::Unauthorized);
        return;
    }
    setStateError(sipErrorCode(sip::error::general), QOR_LOCATION, agent().printedMessage(response));
}

void RegistrationDefault::onRequestError(qor::shared_ptr<const qor::error_stack> errors)
{
    enter("Sip::RegistrationDefault::onRequestError");
    string text;
    errors->format(text);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::onRequestError")
            .attribute("State", stateName(mState))
            .attribute("Error", text);
    mRequest.reset();
    const qor::error_domain& domain = sip::error::get_domain();
    // One timeout during a removal gives up the whole list of old contacts, not just the first.
    // Otherwise each remaining one could cost a further timeout before our own contact gets
    // registered.
    if (containsError(*errors, domain, sip::error::transaction_timed_out) && isRegisteringMode() &&
        mUnregisteringStale) {
        mBindings.registeredContacts.children.clear();
        mUnregisteringStale = false;
        writeRegisterRequest();
        return;
    }
    // These two failures are left to onTransportError, which decides about a retry. Going to Error
    // here would defeat it, since it retries just from Registering or Registered.
    if (containsError(*errors, domain, sip::error::transport_disconnected) ||
        containsError(*errors, qor::network::socket_error::domain(), qor::network::socket_error::cannot_connect))
        return;
    setStateError(*errors);
}

// Decides whether a lost or failed connection is worth another attempt. An owner with a refresher
// gets no retry from here, and the error is set instead.
void RegistrationDefault::onTransportError(qor::shared_ptr<const qor::error_stack> errors)
{
    enter("Sip::RegistrationDefault::onTransportError");
    string text;
    errors->format(text);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::onTransportError")
            .attribute("State", stateName(mState))
            .attribute("Error", text);
    const bool disconnected = containsError(*errors, sip::error::get_domain(), sip::error::transport_disconnected);
    bool retry = false;
    if (!(mOwner && mOwner->refresher) && (mState == State::Registering || mState == State::Registered)) {
        if (disconnected) {
            // Counts 0, 1 and 2 allow a retry, so the fourth failure in a row ends in Error. A
            // granted registration or doReset starts the count anew.
            retry = mRetryCount < 3;
        } else {
            // The first route decides the transport, and without a route it does not count as UDP.
            // A failure to connect is then retried, except over UDP.
            const qor::xml::trees& routes = agent().settings().routeSet;
            const tree* first = routes.empty() ? nullptr : &routes[0];
            const bool udp =
                first && child(*first, "Uri").attributes.get("transport").value == array_const_ref<char>("udp");
            retry = !udp &&
                    containsError(*errors, qor::network::socket_error::domain(),
                                  qor::network::socket_error::cannot_connect) &&
                    mRetryCount < 3;
        }
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::onTransportError")
            .attribute("State", stateName(mState))
            .attribute("Retry", yesNo(retry))
            .attribute("Error", text);
    if (!retry) {
        if (mState != State::NotRegistered)
            setStateError(*errors);
        return;
    }
    ++mRetryCount;
    // Passing through NotRegistered makes the loss visible: the previous state is no longer
    // Registered, so doState reports Registering during the retry and does not pretend to be a
    // mere refresh.
    privateReset();
    setState(State::Registering);
    if (disconnected) {
        writeRegisterRequest();
        return;
    }
    // A dropped connection is tried again at once, but one that could not be made waits 2000 ms.
    // In that time the state is Registering with no request, and doRegisterWithServer can cut the
    // wait short.
    mTimers.post_delayed(
        qor::make_fun_message(QOR_LOCATION,
                              qor::callback<void()>(this, &RegistrationDefault::delayedWriteRegisterRequest)),
        2000);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::onTransportError\nWaiting for next registration attempt...");
}

// A change in the middle of a transaction cannot be repaired here and becomes an error, as it does
// when a refresher is in charge. A settled registration is renewed instead, and without a
// refresher the remaining states need no action.
void RegistrationDefault::networkParametersChanged()
{
    enter("Sip::RegistrationDefault::networkParametersChanged");
    const bool unstable = mState == State::Registering || mState == State::Unregistering;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::networkParametersChanged")
            .attribute("State", stateName(mState))
            .attribute("Unstable", yesNo(unstable))
            .attribute("Registered Contacts", pretty(mBindings.registeredContacts));
    if (unstable || (mOwner && mOwner->refresher)) {
        setStateError(sipErrorCode(sip::error::general), QOR_LOCATION,
                      "Network parameters changed while in unstable state.");
        return;
    }
    if (mState == State::Registered) {
        // The pending refresh is dropped first, since the renewal below will schedule a new one.
        mTimers.cancel_all();
        mTimers.post(qor::make_fun_message(QOR_LOCATION,
                                           qor::callback<void()>(this, &RegistrationDefault::reregisterWithServer)));
    }
}

void RegistrationDefault::reregisterWithServer()
{
    enter("Sip::RegistrationDefault::reregisterWithServer");
    doRegisterWithServer(mHint);
}

// Needs no check of the state: leaving Registering cancels the timers, so a retry that fires still
// finds the state it was made for.
void RegistrationDefault::delayedWriteRegisterRequest()
{
    enter("Sip::RegistrationDefault::delayedWriteRegisterRequest");
    writeRegisterRequest();
}

void RegistrationDefault::cancelReregistrationAndReconnectionTimers()
{
    enter("Sip::RegistrationDefault::cancelReregistrationAndReconnectionTimers");
    mTimers.cancel_all();
    mCoordinatorToken.reset();
}

// The most specific value wins: the expires parameter of our contact, then the Expires header,
// then what we asked for. A header of 3600 with a contact parameter of 1800 gives 1800, and with
// neither present the result is mExpires.
uint32_t RegistrationDefault::grantedSeconds(const tree& headers, const tree* match)
{
    enter("Sip::RegistrationDefault::grantedSeconds");
    // What the registrar grants is taken as given; only what we ask has a floor.
    uint32_t granted = grantedExpiresFromText(child(headers, "Expires").text, mExpires);
    if (match)
        granted = grantedExpiresFromText(paramOf(*match, "expires"), granted);
    return granted;
}

// The one place where mState changes. A call with the current state does nothing and notifies
// nobody, so callers who need the side effects must bring them about themselves.
void RegistrationDefault::setState(State next)
{
    enter("Sip::RegistrationDefault::setState");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::setState")
            .attribute("Current State", stateName(mState))
            .attribute("Next State", stateName(next));
    if (next == mState)
        return;
    enter("Sip::RegistrationDefault::leavingState");
    enter(stateName(mState).data());
    enter(stateName(next).data());
    if (mState == State::Registering || mState == State::Registered || mState == State::Unregistering)
        cancelReregistrationAndReconnectionTimers();
    // The reason belongs to one unregistration and must not appear in a later one. onRegistered
    // copies it beforehand for this cause.
    if (mState == State::Unregistering)
        mUnregisterReason = Warning();
    // Both states are set before the notification, so whoever reacts to it sees a consistent pair.
    mPreState = mState;
    mState = next;
    mStateChanged.notify();
    enter("Sip::RegistrationDefault::enteredState");
    updateMyServiceStatus();
    // Error is final until a reset or a new registration, so neither a refresh nor a late response
    // may disturb it.
    if (next == State::Error) {
        cancelReregistrationAndReconnectionTimers();
        mRequest.reset();
    }
    agent().setRegistered(doState() == State::Registered);
}

// The first failure counts: once in Error, later ones are ignored and do not add to the list. The
// errors are stored before the state changes, so an observer that is notified can already read
// them through doError.
void RegistrationDefault::setStateError(const qor::error_stack& errors)
{
    enter("Sip::RegistrationDefault::setStateError");
    if (mState == State::Error)
        return;
    for (const qor::error_stack::entry& entry : errors.entries)
        mErrors.push_back(errorOf(entry.error, entry.text, entry.location));
    setState(State::Error);
}

void RegistrationDefault::setStateError(const qor::error_code& error, qor::location where, array_const_ref<char> text)
{
    enter("Sip::RegistrationDefault::setStateError");
    if (mState == State::Error)
        return;
    mErrors.push_back(errorOf(error, text, where));
    setState(State::Error);
}

// Returns to NotRegistered but keeps the bindings, the sequence number, the hint and the retry
// count, so that a new attempt continues the same series of requests.
void RegistrationDefault::privateReset()
{
    enter("Sip::RegistrationDefault::privateReset");
    mErrors.clear();
    setState(State::NotRegistered);
    // Must follow setState, which has just stored the state that was left. Without this, a former
    // Registered would make the next registration look like a refresh.
    mPreState = State::NotRegistered;
    mUnregisteringStale = false;
    mLastCodeAndPhrase.clear();
    agent().resetCurrentContact();
    mCurrentContact = tree();
    mRedirectionContact = tree();
    mExpires = agent().preferredRegistrationExpires(300);
    // An expiry of now makes millisecondsLeft return 0.
    mActualExpiry = nowMilliseconds();
    mUnregisterReason = Warning();
    mCoordinatorToken.reset();
    mRequest.reset();
}

void RegistrationDefault::privateReset(const Bindings& bindings)
{
    enter("Sip::RegistrationDefault::privateReset");
    privateReset();
    adoptBindings(bindings);
}

// Publishes our own service as open, 0, or closed, 1. It stays open during a refresh and during an
// unregistration that began from Registered, because the registrar still holds the contact then.
void RegistrationDefault::updateMyServiceStatus()
{
    enter("Sip::RegistrationDefault::updateMyServiceStatus");
    Presence* presence = mPresenceListener.presence();
    if (!presence)
        return;
    const bool closed =
        !(mState == State::Registered ||
          (mPreState == State::Registered && (mState == State::Registering || mState == State::Unregistering)));
    const string& account = agent().settings().accountId;
    // Skips the update when presence already shows the same status, so a change of state that
    // leaves it as it was publishes nothing.
    if (closed == (presence->myServiceStatus(account) != 0))
        return;
    tree uri(stable_string::intern("Uri"));
    UriParts(agent().settings()).toUri(uri, agent().sipScheme());
    presence->setMyServiceStatus(account, closed ? 1 : 0, agent().formatUri(uri));
}

void RegistrationDefault::doToLoggingXml(tree& element)
{
    enter("Sip::RegistrationDefault::doToLoggingXml");
    qor::xml::attribute_map& attributes = element.attributes;
    attributes["State"] = stateName(mState);
    attributes["PrevState"] = stateName(mPreState);
    attributes["StateChanged"] = array_const_ref<char>(mStateChanged.waiting() ? "armed" : "not armed");
    attributes["CodePhrase"] = array_const_ref<char>(mLastCodeAndPhrase);
    attributes["Expires"] = decimal(mExpires);
    const int32_t left = millisecondsLeft();
    string actual;
    // Splits milliseconds into seconds and a three-digit rest: 12045 gives 12 and 045. Without the
    // padding the rest would read as 45 hundredths.
    qor::format_append(actual, "%{}.%{03}", left / 1000, left % 1000);
    attributes["ActualExpires"] = actual;
    attributes["Hint"] = applicationStateName(mHint);
    attributes["SeqNo"] = decimal(mCSeq);
    attributes["RequestInProgress"] = yesNo(bool(mRequest));
    attributes["RetryCount"] = decimal(mRetryCount);
    tree& current = element.children.add(stable_string::intern("CurrentContact"));
    current.attributes = mCurrentContact.attributes;
    current.children = mCurrentContact.children;
    tree& redirection = element.children.add(stable_string::intern("RedirectionContact"));
    redirection.attributes = mRedirectionContact.attributes;
    redirection.children = mRedirectionContact.children;
    mBindings.toXml(element["RegistrationState"]);
    element.children.add(stable_string::intern("Error"), stable_string::intern(errorsText(mErrors)));
    tree& history = element["ExecutionHistory"];
    for (int32_t i = 0; i < mHistory.size(); ++i) {
        const char* entry = mHistory.entry(i);
        history.children.add(stable_string::intern("I"), stable_string::intern(entry ? entry : ""));
    }
}

// With sip.instance, the registrar recognises our device by instance and reg-id and replaces the
// old binding itself. Without it, an old address would stay registered until it expires, so the
// contacts are kept on a list and removed explicitly.
bool RegistrationDefault::isUnregisterStaleContactsEnabled()
{
    enter("Sip::RegistrationDefault::isUnregisterStaleContactsEnabled");
    return !agent().settings().optional.capabilities.find("sip.instance");
}

// Returns the number to use and stores the next one in the bindings: with mCSeq at 7, it returns 7
// and saves "8". Whoever adopts these bindings later thus starts with a number not yet used under
// the same Call-ID.
uint32_t RegistrationDefault::nextCSeq()
{
    enter("Sip::RegistrationDefault::nextCSeq");
    const uint32_t n = mCSeq;
    mCSeq = n + 1;
    mBindings.seqNo = decimal(mCSeq);
    return n;
}

// Takes saved values where they are usable and makes new ones otherwise. An invalid rinstance or
// an empty Call-ID is replaced by a fresh one.
void RegistrationDefault::adoptBindings(const Bindings& bindings)
{
    enter("Sip::RegistrationDefault::adoptBindings");
    Shared& shared = agent();
    mBindings.rinstance = shared.isValidRinstance(bindings.rinstance) ? bindings.rinstance : shared.newRinstance();
    mBindings.callId = bindings.callId.empty() ? shared.newCallId() : bindings.callId;
    if (!bindings.seqNo.empty()) {
        uint64_t value = 0;
        // Accepts 1 to 4294967295. Text outside that range or not a number leaves mCSeq as it was,
        // and the line below then rewrites the stored text to agree with it.
        if (qor::parse_unsigned(value, 1, 0xFFFFFFFFu, 10, bindings.seqNo))
            mCSeq = uint32_t(value);
        mBindings.seqNo = decimal(mCSeq);
    }
    mBindings.registeredContacts = tree(stable_string::intern("Contact-List"));
    if (isUnregisterStaleContactsEnabled())
        mBindings.registeredContacts.children = bindings.registeredContacts.children;
}

// Scheme, user, host and port must all be equal as text, so port 5060 and 5062 differ. Beyond
// that, either the same non-empty reg-id and instance or an equal rinstance suffices. Two contacts
// that both lack a rinstance match on the address alone.
bool RegistrationDefault::contactsMatch(const tree& registered, const tree& other)
{
    const tree& a = child(registered, "Uri");
    const tree& b = child(other, "Uri");
    for (const char* name : {"scheme", "user", "host", "port"}) {
        if (a.attributes.get(name).value != b.attributes.get(name).value)
            return false;
    }
    const array_const_ref<char> regId = paramOf(registered, "reg-id");
    const array_const_ref<char> instance = paramOf(registered, "+sip.instance");
    if (!regId.empty() && regId == paramOf(other, "reg-id") && !instance.empty() &&
        instance == paramOf(other, "+sip.instance"))
        return true;
    return uriParamOf(registered, "rinstance") == uriParamOf(other, "rinstance");
}

// Writes the expiry as start plus duration in seconds: 300000 ms stored at Unix time 1000000 gives
// "1000000+300". This form is for the stored list, and isRegisteredContactExpired reads it back.
void RegistrationDefault::setRegisteredContactExpiry(tree& contact, int32_t milliseconds)
{
    string stamp = decimal(unixSecondsNow());
    stamp.append("+");
    stamp.append(decimal(milliseconds / 1000));
    contact["Params"].attributes["expires"] = stamp;
}

// Anything but two numbers around a single plus sign counts as not expired, such as a plain "300".
// Such a contact stays on the list and is removed by a request instead of being forgotten
// silently.
bool RegistrationDefault::isRegisteredContactExpired(const tree& contact)
{
    const array_const_ref<char> text = paramOf(contact, "expires");
    int32_t plus = -1;
    for (int32_t i = 0; i < text.size(); ++i) {
        if (text[i] != '+')
            continue;
        if (plus >= 0)
            return false;
        plus = i;
    }
    if (plus < 0)
        return false;
    uint64_t start = 0;
    uint64_t seconds = 0;
    const array_const_ref<char> first = array_const_ref<char>(text.data(), plus).trim();
    const array_const_ref<char> second = array_const_ref<char>(text.data() + plus + 1, text.size() - plus - 1).trim();
    if (!qor::parse_unsigned(start, 0, UINT64_MAX, 10, first) ||
        !qor::parse_unsigned(seconds, 0, UINT64_MAX, 10, second))
        return false;
    // The comparison is strict: "1000+300" still holds at 1300 and has expired at 1301.
    return uint64_t(unixSecondsNow()) - start > seconds;
}

void RegistrationDefault::registeredContactsRemoveExpired()
{
    enter("Sip::RegistrationDefault::registeredContactsRemoveExpired");
    qor::xml::trees& contacts = mBindings.registeredContacts.children;
    // Goes backwards, so that taking one out does not shift the entries still to be visited. An
    // expired contact needs no removal request, because the registrar has let it lapse as well.
    for (int32_t i = contacts.size(); i-- > 0;) {
        if (!isRegisteredContactExpired(contacts[i]))
            continue;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
            log.message(
                   "Sip::RegistrationDefault::registeredContactsRemoveExpired\nRemoving stale but expired contact:")
                .attribute("Contact", pretty(contacts[i]));
        contacts.extract(i);
    }
}

// Has the last word on the Contact of an outgoing registration. It either turns the request into
// the removal of an old contact or records our own contact as the current one. A true
// unregistration passes unchanged.
void RegistrationDefault::registerRequestPreSend(tree& request)
{
    enter("Sip::RegistrationDefault::registerRequestPreSend");
    tree& contact = firstContact(request);
    if (!isRegisteringMode())
        return;
    registeredContactsRemoveExpired();
    const bool removal = isUnregisterStaleContactsEnabled();
    qor::xml::trees& contacts = mBindings.registeredContacts.children;
    const int32_t n = contacts.size();
    const bool hasCurrent = !mCurrentContact.children.empty();
    // More than one entry means that at least one is not ours. A single entry is stale if it
    // differs from the current contact or from the one in this request, as after a change of
    // address. The flag tells onResponse to drop the first entry and write the REGISTER again.
    mUnregisteringStale = n > 1 || (n == 1 && ((hasCurrent && !contactsMatch(contacts[0], mCurrentContact)) ||
                                               !contactsMatch(contacts[0], contact)));
    if (mUnregisteringStale) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
            log.message("Sip::RegistrationDefault::registerRequestPreSend\nUnregistering a stale contact:")
                .attribute("Contact", pretty(contacts[0]));
        const tree stale = contacts[0];
        replaceContactAndViaWithContactToUnregister(request, stale);
        return;
    }
    // On a refresh the contact is known and listed, so both stay as they are. An empty list with
    // removal enabled still goes on, to record the contact.
    if (hasCurrent && !(removal && contacts.empty()))
        return;
    mCurrentContact = contact;
    if (removal && contacts.empty())
        contacts.add(mCurrentContact);
    if (removal) {
        // The list has an entry here, as the step above fills it when empty. The expiry is
        // provisional and uses the time asked for, so the contact can lapse even if no response
        // ever comes. The cap keeps the product within 32 bits.
        const uint32_t seconds = expiresFromText(child(child(request, "Headers"), "Expires").text, 300);
        setRegisteredContactExpiry(contacts[0], int32_t(std::min<uint32_t>(seconds, 2147483)) * 1000);
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry)
        log.message("Sip::RegistrationDefault::registerRequestPreSend\nRegistering with the following contact:")
            .attribute("Contact", pretty(mCurrentContact));
}

// Makes the request remove the given contact: its address and parameters replace those in the
// request, and both the Contact parameter and the Expires header say 0.
void RegistrationDefault::replaceContactAndViaWithContactToUnregister(tree& request, const tree& contact)
{
    enter("Sip::RegistrationDefault::replaceContactAndViaWithContactToUnregister");
    tree& headers = request["Headers"];
    if (agent().settings().optional.useStaleViaWhenUnregisteringStaleContact) {
        tree& via = headers["Via-List"]["Via"];
        const tree& uri = child(contact, "Uri");
        via.attributes["host"] = uri.attributes.get("host").value;
        via.attributes["port"] = uri.attributes.get("port").value;
    }
    tree& first = firstContact(request);
    first.attributes = contact.attributes;
    first.children = contact.children;
    // Must come after the copy, which brings along the contact's own expires. For a stored one
    // that is a stamp like "1000000+300", which is not valid in a message.
    first["Params"].attributes["expires"] = array_const_ref<char>("0");
    headers["Expires"].text = array_const_ref<char>("0");
}

// Picks our contact from the registrar's list, which may also name other devices and older
// bindings of ours. The result is a position among the children, and a value equal to their number
// means none was found.
int32_t RegistrationDefault::indexOfMostRecentMatchingContact(const tree& contacts, array_const_ref<char> expires,
                                                              const tree& ours)
{
    enter("Sip::RegistrationDefault::indexOfMostRecentMatchingContact");
    const uint32_t d = mExpires;
    const uint32_t e = grantedExpiresFromText(expires, d);
    const array_const_ref<char> instance = paramOf(ours, "+sip.instance");
    const bool byInstance = !instance.empty();
    const auto keyOf = [byInstance](const tree& contact) {
        return byInstance ? paramOf(contact, "reg-id") : uriParamOf(contact, "rinstance");
    };
    const array_const_ref<char> ourKey = keyOf(ours);
    int32_t best = -1;
    uint32_t bestLifetime = 0;
    int32_t fallback = -1;
    uint32_t fallbackLifetime = 0;
    int32_t count = 0;
    for (const tree& contact : contacts.children) {
        // Counts children of other names too, so that the index stays valid for the caller's
        // lookup.
        const int32_t index = count++;
        if (contact.name != array_const_ref<char>("Contact"))
            continue;
        // A contact without its own expires takes the header value, and without a header the time
        // we asked for.
        const uint32_t lifetime = grantedExpiresFromText(paramOf(contact, "expires"), e);
        const bool match = keyOf(contact) == ourKey && (!byInstance || paramOf(contact, "+sip.instance") == instance);
        if (match) {
            // Among several matches the one with the longest lifetime is taken as the newest: of
            // 120 and 240 seconds, 240 wins. On a tie the earlier entry stays.
            if (best < 0 || lifetime > bestLifetime) {
                best = index;
                bestLifetime = lifetime;
            }
            continue;
        }
        const qor::xml::attribute_map& params = child(contact, "Params").attributes;
        // Serves registrars that strip our identifiers. A contact without them may be ours if it
        // lasts no longer than we asked: after asking for 300, one with 3600 is passed over as
        // belonging to somebody else.
        if (params.find_index("rinstance") < 0 && params.find_index("reg-id") < 0 && lifetime <= d &&
            (fallback < 0 || lifetime > fallbackLifetime)) {
            fallback = index;
            fallbackLifetime = lifetime;
        }
    }
    if (best >= 0)
        return best;
    if (fallback >= 0)
        return fallback;
    // A sole contact is taken even without a match. An empty list returns 0, which equals its size
    // and so also means none.
    return count == 1 ? 0 : count;
}

// An empty list is accepted, since callers do not check whether a contact was recorded.
void RegistrationDefault::dropFirstRegisteredContact()
{
    enter("Sip::RegistrationDefault::dropFirstRegisteredContact");
    qor::xml::trees& contacts = mBindings.registeredContacts.children;
    if (!contacts.empty())
        contacts.extract(0);
}
} // namespace Sip
