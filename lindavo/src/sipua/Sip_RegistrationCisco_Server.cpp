/*
 * Talks to one call manager on behalf of the registration: it builds REGISTER and REFER requests,
 * sends them through the agent and turns each answer or failure into one small result. A public
 * method fills a slot's request, the response or error handler empties it and judges the outcome,
 * and deliver() posts the slot's onResult callback through its sender. The owner therefore sets
 * onResult before the request can finish, and the interval before it registers. Register,
 * unregister and ping share one Call-ID and one rising CSeq, while a token request starts a new
 * pair. Granted lifetimes and retry delays are kept as deadlines on the monotonic clock.
 */
#include "sipua/Sip_RegistrationCisco.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time_platform.h"
#include "sip/qor_net_sip_layer_message.h"

#include <algorithm>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;
using Server = RegistrationCisco::SipServer;

namespace
{
int64_t nowMilliseconds() noexcept
{
    // A stopwatch never started measures from counter 0: the process's monotonic milliseconds.
    return qor::time::stopwatch().elapsed_ms();
}

bool startsWith(array_const_ref<char> text, char c) noexcept
{
    // The test for empty comes first because text[0] needs a character.
    return !text.empty() && text[0] == c;
}

string codeAndPhrase(const tree& response)
{
    // Code "200" with phrase "OK" gives "200 OK"; an empty phrase leaves the trailing space.
    string out(response.attributes.get("code").value.view());
    out.append(" ").append(response.attributes.get("phrase").value.view());
    return out;
}

// A failure without a final answer: Timeout when the transaction timed out or its channel died.
bool isTimeout(const qor::error_stack& error) noexcept
{
    const qor::error_domain& sip = qor::network::sip::error::get_domain();
    return holdsError(error, sip, qor::network::sip::error::transaction_timed_out) ||
           holdsError(error, sip, qor::network::sip::error::transport_dead_channel);
}
} // namespace

array_const_ref<char> Server::resultName(RegisterResult result) noexcept
{
    switch (result) {
    case RegisterResult::Ok:
        return "Ok";
    case RegisterResult::Unauthorized:
        return "Unauthorized";
    case RegisterResult::Error:
        return "Error";
    case RegisterResult::Timeout:
        return "Timeout";
    }
    return "!!!";
}

array_const_ref<char> Server::resultName(RequestTokenResult result) noexcept
{
    switch (result) {
    case RequestTokenResult::Token:
        return "Token";
    case RequestTokenResult::TryLater:
        return "Try Later";
    case RequestTokenResult::Error:
        return "Error";
    }
    return "!!!";
}

// The Call-ID is chosen here once and kept through reset(), so all REGISTERs of this server, pings
// included, belong to one sequence.
Server::SipServer(Shared& agent, const qor::xml::trees& routeSet)
    : mRegister(agent.dispatcher()),
      mUnregister(agent.dispatcher()),
      mPing(agent.dispatcher()),
      mRequestToken(agent.dispatcher()),
      mAgent(&agent),
      mRouteSet(routeSet),
      mCallId(agent.newCallId())
{
    // A valid saved rinstance is used again, so Contacts registered under it earlier can still be
    // recognised as ours; otherwise the agent makes a new one.
    const string& saved = agent.settings().optional.registrationState.rinstance;
    mRinstance = agent.isValidRinstance(saved) ? saved : agent.newRinstance();
}

// Members are destroyed in reverse order of declaration, and mAgent is declared after the slots.
// Without these resets the agent reference would be released while the slots still held their
// requests.
Server::~SipServer()
{
    // The requests and undelivered results go before the agent reference.
    mRequestToken.request.reset();
    mPing.request.reset();
    mUnregister.request.reset();
    mRegister.request.reset();
}

// Both the request URI and To name the configured domain, not this server. Which server gets the
// request is decided by the route set passed along with it.
void Server::fillRequestUriAndTo(tree& request)
{
    Shared& agent = *mAgent;
    const Settings& settings = agent.settings();
    tree uri(stable_string::intern("Uri"));
    uri.attributes["scheme"] = agent.sipScheme();
    uri.attributes["host"] = array_const_ref<char>(settings.domain);
    if (!settings.optional.domainPort.empty())
        uri.attributes["port"] = array_const_ref<char>(settings.optional.domainPort);
    request.attributes["uri"] = array_const_ref<char>(agent.formatUri(uri));
    tree& headers = request["Headers"];
    tree& to = headers["To"];
    // The whole element is replaced, so nothing the agent may have put into To survives next to
    // the new address.
    to = tree(stable_string::intern("To"));
    UriParts(settings).toNameAddr(to, agent.sipScheme());
}

// Marks our Contact so that it can be found again in the answer: with the "sip.instance"
// capability as reg-id on the Contact itself, otherwise as rinstance inside the Contact's URI.
// findRegisteredContact() reads the same two places, so a change here needs the same change there.
void Server::addContactIdentity(tree& request)
{
    tree& contact = request["Headers"]["Contact-List"]["Contact"];
    if (mAgent->settings().optional.capabilities.find("sip.instance"))
        contact["Params"].attributes["reg-id"] = array_const_ref<char>(mRinstance);
    else
        contact["Uri"]["Params"].attributes["rinstance"] = array_const_ref<char>(mRinstance);
}

// Shared by register, unregister and ping, which differ in the routes, the interval and what they
// add afterwards. An interval of "0" asks for the binding to be removed.
qor::auto_ptr<tree> Server::newRegister(const qor::xml::trees& routes, array_const_ref<char> expires)
{
    qor::auto_ptr<tree> request = mAgent->newRequest(routes, "REGISTER");
    fillRequestUriAndTo(*request);
    tree& headers = (*request)["Headers"];
    headers["Expires"].text = stable_string::intern(expires);
    headers["Call-ID"].text = stable_string::intern(mCallId);
    addContactIdentity(*request);
    // In SIP a Contact's own expires parameter outranks the Expires header, so both carry the same
    // value.
    headers["Contact-List"]["Contact"]["Params"].attributes["expires"] = expires;
    return request;
}

// The callbacks hold a bare this, so the returned id must not outlive the server; callers store it
// in a slot, which the destructor empties. The CSeq counter is passed as a member pointer and
// advanced when the agent asks for a number, not here: a counter at 1 yields 1 and is left at 2.
qor::auto_ptr<Shared::ClientRequestId>
Server::send(const qor::xml::trees& routes, qor::auto_ptr<tree> request, uint32_t SipServer::*counter,
             void (SipServer::*onResponse)(qor::auto_ptr<tree>, qor::auto_ptr<tree>),
             void (SipServer::*onError)(qor::shared_ptr<const qor::error_stack>))
{
    return mAgent->writeClientRequest(
        routes, std::move(request), Shared::SequenceSource([this, counter] { return (this->*counter)++; }),
        Shared::ResponseCallback([this, onResponse](qor::auto_ptr<tree> sent, qor::auto_ptr<tree> response) {
            (this->*onResponse)(std::move(sent), std::move(response));
        }),
        Shared::ErrorCallback(
            [this, onError](qor::shared_ptr<const qor::error_stack> error) { (this->*onError)(std::move(error)); }));
}

// Takes its interval from mExpires, which reset() leaves alone and a "423" answer may have raised.
// The outcome reaches mRegister.onResult.
void Server::registerRequest()
{
    // The route set is copied: sending may change the agent's.
    const qor::xml::trees routes = mAgent->currentRouteSet();
    qor::auto_ptr<tree> request = newRegister(routes, mExpires);
    mRegister.request = send(routes, std::move(request), &SipServer::mRegisterCSeq, &SipServer::onRegisterResponse,
                             &SipServer::onRegisterRequestError);
}

void Server::unregister(const Warning& warning)
{
    const qor::xml::trees routes = mAgent->currentRouteSet();
    // The same Call-ID and counter as the registration are used, since a registrar ignores the
    // order of requests only across different Call-IDs; within one, the CSeq has to rise.
    qor::auto_ptr<tree> request = newRegister(routes, "0");
    warning.addTo(*request);
    mUnregister.request = send(routes, std::move(request), &SipServer::mRegisterCSeq, &SipServer::onUnregisterResponse,
                               &SipServer::onUnregisterRequestError);
}

void Server::ping()
{
    // With an interval of "0" this would read as an unregistration; the empty cisco-keep-alive
    // parameter is what tells the two apart. It must be added after newRegister() has built the
    // Contact.
    qor::auto_ptr<tree> request = newRegister(mRouteSet, "0");
    (*request)["Headers"]["Contact-List"]["Contact"]["Params"].attributes["cisco-keep-alive"] = array_const_ref<char>();
    mPing.request = send(mRouteSet, std::move(request), &SipServer::mRegisterCSeq, &SipServer::onPingResponse,
                         &SipServer::onPingRequestError);
}

void Server::requestToken()
{
    qor::auto_ptr<tree> request = mAgent->newRequest(mRouteSet, "REFER");
    fillRequestUriAndTo(*request);
    tree& headers = (*request)["Headers"];
    // Each token request gets its own Call-ID, which is why its CSeq can start at 1 again below
    // without clashing with an earlier REFER.
    headers["Call-ID"].text = stable_string::intern(mAgent->newCallId());
    tree& referTo = headers["Refer-To"]["Uri"];
    // Scheme and host together spell the URN that names the token service.
    referTo.attributes["scheme"] = array_const_ref<char>("urn");
    referTo.attributes["host"] = array_const_ref<char>("X-cisco-remotecc:token-registration");
    addContactIdentity(*request);
    mReferCSeq = 1;
    mRequestToken.request = send(mRouteSet, std::move(request), &SipServer::mReferCSeq,
                                 &SipServer::onRequestTokenResponse, &SipServer::onRequestTokenRequestError);
}

// Keeps the interval, rinstance, Call-ID and REGISTER counter, so a later REGISTER continues the
// old sequence.
void Server::reset()
{
    mLastResponseCodeAndPhrase.clear();
    // Both deadlines become the present moment, so neither leaves any time to wait.
    mExpiryDeadline = mTokenRetryDeadline = nowMilliseconds();
    auto clear = [](auto& slot) {
        slot.request.reset();
        slot.onResult = {};
        // Clearing onResult is not enough: a result already posted by deliver() carries its own
        // callback, so the message itself has to be cancelled too.
        slot.sender.cancel_all();
    };
    clear(mRegister);
    clear(mUnregister);
    clear(mPing);
    clear(mRequestToken);
}

// The callback runs later from the dispatcher, never inside the response handler, so it may reset
// this server or start another request. It is moved out of the slot first and so fires at most
// once per assignment; with no callback set the result is dropped.
template <typename Result>
void Server::deliver(Slot<Result>& slot, Result result)
{
    qor::callback<void(Result)> callback = std::move(slot.onResult);
    slot.onResult = {};
    if (callback)
        slot.sender.post(qor::make_fun_message(QOR_LOCATION, std::move(callback), result));
}

// Prefers a Contact carrying our identity, then one with neither rinstance nor reg-id among its
// header parameters, then a sole Contact whatever it says. Among candidates of one kind the
// longest lifetime wins, and a tie keeps the earlier one: two of ours with 100 and 3600 seconds
// select the second.
int32_t Server::findRegisteredContact(const tree& contactList, array_const_ref<char> expiresText)
{
    const uint32_t requested = expiresFromText(mExpires, 30);
    const uint32_t headerDefault = grantedExpiresFromText(expiresText, requested);
    string ourInstance;
    {
        // Our capabilities are written into a scratch element and +sip.instance is read back, so
        // it is compared in the form in which we send it. If it stays empty, rinstance alone
        // identifies us.
        tree params(stable_string::intern("Contact"));
        mAgent->settings().optional.capabilities.write_params(params);
        ourInstance = params.children.get("Params").attributes.get("+sip.instance").value.view();
    }
    const qor::xml::trees& contacts = contactList.children;
    const int32_t count = contacts.size();
    int32_t match = count;
    uint32_t matchExpires = 0;
    int32_t other = count;
    uint32_t otherExpires = 0;
    for (int32_t i = 0; i < count; ++i) {
        const tree& contact = contacts[i];
        const qor::xml::attribute_map& params = contact.children.get("Params").attributes;
        const qor::xml::attribute_map& uriParams = contact.children.get("Uri").children.get("Params").attributes;
        const array_const_ref<char> theirId =
            !ourInstance.empty() ? params.get("reg-id").value.view() : uriParams.get("rinstance").value.view();
        // The Contact's own lifetime counts first, then the Expires header, then what we asked
        // for. With no parameter and a header of 120, e is 120.
        const uint32_t e = grantedExpiresFromText(params.get("expires").value.view(), headerDefault);
        if (theirId == array_const_ref<char>(mRinstance) &&
            (ourInstance.empty() || params.get("+sip.instance").value.view() == array_const_ref<char>(ourInstance))) {
            // The test against count lets the first match in even with a lifetime of 0, which
            // "greater than" alone would reject.
            if (match == count || e > matchExpires) {
                match = i;
                matchExpires = e;
            }
        } else if (params.find_index("rinstance") >= params.size() && params.find_index("reg-id") >= params.size()) {
            // A registrar may shorten an interval but not lengthen it, so a longer one is not
            // taken for ours. Having asked for 3600, Contacts with 7200, 900 and 1800 select the
            // last.
            if (e <= requested && (other == count || e > otherExpires)) {
                other = i;
                otherExpires = e;
            }
        }
    }
    if (match < count)
        return match;
    if (other < count)
        return other;
    // An empty list returns 0, which equals count and so still means "none" to the caller.
    return count == 1 ? 0 : count;
}

// Each more specific value replaces the one before: asked 3600, header 1800, Contact 600 grants
// 600. A null contact leaves the header's value, or the one we asked for.
uint32_t Server::updateExpiry(const tree& headers, const tree* contact)
{
    // What the server grants is taken as given; only what we ask has a floor.
    uint32_t seconds = expiresFromText(mExpires, 30);
    seconds = grantedExpiresFromText(headers.children.get("Expires").text.view(), seconds);
    if (contact)
        seconds =
            grantedExpiresFromText(contact->children.get("Params").attributes.get("expires").value.view(), seconds);
    // Widened before multiplying, because 32 bits would overflow above 4294967 seconds.
    mExpiryDeadline = nowMilliseconds() + int64_t(seconds) * 1000;
    return seconds;
}

void Server::logResponse(const char* origin, const tree& response)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry)
        log.attribute("Route Set", mRouteSet.to_pretty_string(2, 0))
            .message(origin)
            .attribute("Code", codeAndPhrase(response));
}

void Server::logUnexpected(const char* origin, const tree& response)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry) {
        string text;
        // The message is written out only once the log entry is known to exist, so a disabled log
        // costs no formatting.
        qor::network::sip::layer::message::formatter::write_message(text, response, {});
        log.attribute("Route Set", mRouteSet.to_pretty_string(2, 0))
            .message(origin)
            .message("\nUnexpected response.")
            .details(text);
    }
}

void Server::logError(const char* origin, const qor::error_stack& error)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry) {
        string text;
        error.format(text);
        log.attribute("Route Set", mRouteSet.to_pretty_string(2, 0)).message(origin).attribute("Error", text);
    }
}

// A provisional answer leaves the request running; a final one ends it and is delivered, except
// for a "423" that leads to another REGISTER.
void Server::onRegisterResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    static constexpr const char* origin = "Sip::RegistrationCisco::SipServer::onRegisterResponse";
    // Provisional answers are recorded as well, so the text may be that of a 1xx until the final
    // one arrives. Unregister, ping and token answers do not touch it.
    mLastResponseCodeAndPhrase = codeAndPhrase(*response);
    logResponse(origin, *response);
    const array_const_ref<char> code = response->attributes.get("code").value.view();
    if (startsWith(code, '1'))
        return;
    // Released before anything else, because the "423" branch stores a new request in this same
    // slot.
    mRegister.request.reset();
    RegisterResult result = RegisterResult::Error;
    if (startsWith(code, '2')) {
        const tree& headers = response->children.get("Headers");
        const tree& list = headers.children.get("Contact-List");
        const int32_t index = findRegisteredContact(list, headers.children.get("Expires").text.view());
        const tree* contact = index < list.children.size() ? &list.children[index] : nullptr;
        // No time for our contact: the server keeps no binding of ours, and nothing is registered.
        if (updateExpiry(headers, contact) > 0) {
            // Ok is possible without a Contact: when none could be picked out, the header or the
            // asked interval gave the time, and the agent's current contact stays as it was.
            if (contact)
                mAgent->setCurrentContact(*contact);
            result = RegisterResult::Ok;
        } else {
            mAgent->resetCurrentContact();
            logUnexpected(origin, *response);
        }
    } else {
        mAgent->resetCurrentContact();
        if (code == array_const_ref<char>("423")) {
            const array_const_ref<char> minExpires = headerText(*response, "Min-Expires");
            // Only a longer interval answers "too brief": a shorter, equal or unreadable one would repeat for ever.
            const uint32_t asked = expiresFromText(mExpires, 30);
            const uint32_t demanded = expiresFromText(minExpires, asked);
            if (demanded > asked) {
                // With 60 asked and 120 demanded, the next REGISTER asks for 120. Each repeat
                // needs a strictly larger demand, which is what ends the exchange.
                mExpires.clear();
                qor::format_append(mExpires, "%{}", demanded);
                registerRequest();
                // Nothing is delivered yet: onResult stays in the slot and receives the outcome of
                // the repeated request.
                return;
            }
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId());
                log.entry)
                log.attribute("Route Set", mRouteSet.to_pretty_string(2, 0))
                    .message(origin)
                    .message("\nMissing or invalid Min-Expires header in \"423 Interval too brief\" response.")
                    .attribute("Min-Expires", minExpires);
        } else if ((code == array_const_ref<char>("401") || code == array_const_ref<char>("407")) &&
                   AuthenticationDigest::isStaleChallenge(*response)) {
            // Our fresh nonce was found stale again: not a refusal of the credentials, a failure.
            logUnexpected(origin, *response);
        } else if (mAgent->isUnauthorizedCode(code)) {
            // A 401 or 407 gets here only if its challenge is not stale, so the stale test has to
            // stay ahead of this one.
            result = RegisterResult::Unauthorized;
        } else {
            logUnexpected(origin, *response);
        }
    }
    deliver(mRegister, result);
}

// No answer arrived, so the last response text and the agent's current contact keep their values.
void Server::onRegisterRequestError(qor::shared_ptr<const qor::error_stack> error)
{
    logError("Sip::RegistrationCisco::SipServer::onRegisterRequestError", *error);
    mRegister.request.reset();
    deliver(mRegister, isTimeout(*error) ? RegisterResult::Timeout : RegisterResult::Error);
}

// Any 2xx is enough, with no look at the granted time: these requests ask for 0 seconds, so the
// check made for a registration would turn every success into a failure.
Server::RegisterResult Server::judgeRegisterResponse(const tree& response, const char* origin)
{
    const array_const_ref<char> code = response.attributes.get("code").value.view();
    if (startsWith(code, '2'))
        return RegisterResult::Ok;
    if (mAgent->isUnauthorizedCode(code))
        return RegisterResult::Unauthorized;
    logUnexpected(origin, response);
    return RegisterResult::Error;
}

// Leaves the agent's current contact alone, unlike a failed registration.
void Server::onUnregisterResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    static constexpr const char* origin = "Sip::RegistrationCisco::SipServer::onUnregisterResponse";
    logResponse(origin, *response);
    if (startsWith(response->attributes.get("code").value.view(), '1'))
        return;
    mUnregister.request.reset();
    deliver(mUnregister, judgeRegisterResponse(*response, origin));
}

void Server::onUnregisterRequestError(qor::shared_ptr<const qor::error_stack> error)
{
    logError("Sip::RegistrationCisco::SipServer::onUnregisterRequestError", *error);
    mUnregister.request.reset();
    deliver(mUnregister, isTimeout(*error) ? RegisterResult::Timeout : RegisterResult::Error);
}

void Server::onPingResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    static constexpr const char* origin = "Sip::RegistrationCisco::SipServer::onPingResponse";
    logResponse(origin, *response);
    if (startsWith(response->attributes.get("code").value.view(), '1'))
        return;
    // The slot is emptied before the result is posted, so the callback finds no ping in flight and
    // can start the next.
    mPing.request.reset();
    deliver(mPing, judgeRegisterResponse(*response, origin));
}

void Server::onPingRequestError(qor::shared_ptr<const qor::error_stack> error)
{
    logError("Sip::RegistrationCisco::SipServer::onPingRequestError", *error);
    mPing.request.reset();
    // Timeout is kept apart from Error so that the registration can tell a silent server from one
    // that failed otherwise.
    deliver(mPing, isTimeout(*error) ? RegisterResult::Timeout : RegisterResult::Error);
}

void Server::onRequestTokenResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    static constexpr const char* origin = "Sip::RegistrationCisco::SipServer::onRequestTokenResponse";
    logResponse(origin, *response);
    const array_const_ref<char> code = response->attributes.get("code").value.view();
    if (startsWith(code, '1'))
        return;
    mRequestToken.request.reset();
    RequestTokenResult result = RequestTokenResult::Error;
    // Only "202" grants the token; another 2xx, such as 200, ends as an Error.
    if (code == array_const_ref<char>("202")) {
        result = RequestTokenResult::Token;
    } else if (code == array_const_ref<char>("486")) {
        const qor::optional<int32_t> seconds = retryAfterSeconds(*response);
        // Zero is valid and makes the deadline the present moment. A missing, unreadable or
        // negative value leaves the result at Error and the deadline unchanged, so the deadline
        // belongs to TryLater alone.
        if (seconds && *seconds >= 0) {
            // A Retry-After of 30 gives now plus 30000 ms; 3600 is cut to 600 and gives now plus
            // 600000 ms.
            mTokenRetryDeadline = nowMilliseconds() + int64_t(std::min(*seconds, maxTokenRetrySeconds)) * 1000;
            result = RequestTokenResult::TryLater;
        } else if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId());
                   log.entry) {
            string text;
            qor::network::sip::layer::message::formatter::write_message(text, *response, {});
            log.attribute("Route Set", mRouteSet.to_pretty_string(2, 0))
                .message(origin)
                .message("\nMissing or invalid Retry-After header in \"486 Busy here\" response.")
                .details(text);
        }
    } else {
        logUnexpected(origin, *response);
    }
    deliver(mRequestToken, result);
}

// Token results have no Timeout, so a server that stays silent is reported as Error too.
void Server::onRequestTokenRequestError(qor::shared_ptr<const qor::error_stack> error)
{
    logError("Sip::RegistrationCisco::SipServer::onRequestTokenRequestError", *error);
    mRequestToken.request.reset();
    deliver(mRequestToken, RequestTokenResult::Error);
}
} // namespace Sip
