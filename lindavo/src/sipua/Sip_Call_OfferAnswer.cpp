#include "sipua/Sip_Call.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "crypto/qor_random_uniform.h"
#include "sip/qor_net_sip_layer_message.h"

#include <algorithm>
#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
bool is2xx(array_const_ref<char> code) noexcept
{
    return !code.empty() && code[0] == '2';
}

const qor::sdp::session_description* descriptionOf(const qor::auto_ptr<SdpBody>& body) noexcept
{
    return body ? &body->description : nullptr;
}
} // namespace

array_const_ref<char> Call::inviteStateName(InviteState state) noexcept
{
    switch (state) {
    case InviteState::Idle:
        return "Idle";
    case InviteState::Offering:
        return "Offering";
    case InviteState::ForcingTheirOffer:
        return "ForcingTheirOffer";
    case InviteState::BeingOffered:
        return "BeingOffered";
    case InviteState::BeingForcedToOffer:
        return "BeingForcedToOffer";
    }
    return "!!!";
}

const qor::sdp::session_description* Call::theirOffer() const noexcept
{
    return descriptionOf(mOfferAnswer.theirOffer);
}

const qor::sdp::session_description* Call::theirAnswer() const noexcept
{
    return descriptionOf(mOfferAnswer.theirAnswer);
}

bool Call::canMakeOffer() const noexcept
{
    const OfferAnswer& oa = mOfferAnswer;
    if (mState != State::Established)
        return false;
    return oa.state == InviteState::Idle || oa.state == InviteState::BeingForcedToOffer ||
           (oa.state == InviteState::BeingOffered && !oa.heldRequest && oa.kept2xx && !oa.deferredReinvite);
}

void Call::notifyTheirOfferChanged(qor::callback<void()> callback)
{
    enter("Sip::Call::notifyTheirOfferChanged");
    OfferAnswer& oa = mOfferAnswer;
    oa.theirOfferChanged.cancel();
    oa.theirOfferChanged.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    // A held request that no notification told of yet; an observer registering again in its callback would
    // otherwise be called back without end.
    if (oa.heldRequest && oa.heldUnreported)
        reportTheirOffer();
}

bool Call::parseSdp(const tree& message, qor::auto_ptr<SdpBody>& target)
{
    enter("Sip::Call::parseSdp");
    const tree& contentType = message.children.get("Headers").children.get("Content-Type");
    if (contentType.attributes.get("type").value != array_const_ref<char>("application/sdp"))
        return false;
    const array_const_ref<char> text = message.children.get("Body").text;
    qor::auto_ptr<SdpBody> body(new SdpBody);
    if (hasTooManySdpMediaLines(text) || !qor::sdp::parse(body->description, text))
        return false;
    body->contentType = contentType;
    disableSdesIfNecessary(body->description);
    target = std::move(body);
    return true;
}

void Call::disableSdesIfNecessary(qor::sdp::session_description& description)
{
    enter("Sip::Call::disableSdesIfNecessary");
    Sip::disableSdesIfNecessary(*mAgent, mOrigin, description);
}

bool hasTooManySdpMediaLines(array_const_ref<char> sdp) noexcept
{
    int32_t lines = 0;
    for (int32_t i = 0; i + 1 < sdp.size(); ++i)
        if (sdp[i] == 'm' && sdp[i + 1] == '=' && (i == 0 || sdp[i - 1] == '\n' || sdp[i - 1] == '\r') &&
            ++lines > maxSdpMediaLines)
            return true;
    return false;
}

void disableSdesIfNecessary(Shared& agent, array_const_ref<char> origin, qor::sdp::session_description& description)
{
    if (agent.settings().optional.enableSdesOverUnencryptedChannel || agent.usesEncryptedChannel())
        return;
    int32_t disabled = 0;
    for (int32_t i = description.media.size(); i-- > 0;) {
        qor::sdp::media_description& media = *description.media[i];
        if (media.attributes.crypto.empty())
            continue;
        media.line.port = "0";
        ++disabled;
    }
    if (disabled == 0)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry) {
        string text;
        qor::format_append(text, "\nDisabled %{} \"secure\" media stream(s).", disabled);
        log.message(text).attribute("Reason",
                                    "The media encryption keys were transmitted over an unencrypted channel.");
    }
}

void Call::writeSdp(tree& message, const qor::sdp::session_description& description)
{
    message["Headers"]["Content-Type"].attributes["type"] = array_const_ref<char>("application/sdp");
    message["Body"].text = description.to_string();
}

void Call::makeOffer(const qor::sdp::session_description& offer, qor::callback<void()> callback)
{
    enter("Sip::Call::makeOffer");
    qor::sdp::session_description copy = offer;
    disableSdesIfNecessary(copy);
    OfferAnswer& oa = mOfferAnswer;
    if (oa.state == InviteState::BeingForcedToOffer) {
        qor::auto_ptr<tree> response = createServerResponse("200", "OK", *oa.heldRequest);
        writeSdp(*response, copy);
        addHoldCallInfo(*response, copy);
        addSessionPersistCallInfo(*response);
        oa.kept2xx = std::move(response);
        mDialog->writeServerResponse(oa.heldRequestId, qor::auto_ptr<tree>(new tree(*oa.kept2xx)));
        oa.heldRequest.reset();
        oa.heldRequestId = 0;
        respStartRetransmission();
        oa.state = InviteState::Offering;
    } else {
        qor::auto_ptr<tree> request = newRequest("INVITE");
        writeSdp(*request, copy);
        addHoldCallInfo(*request, copy);
        addSessionPersistCallInfo(*request);
        if (oa.state == InviteState::BeingOffered) {
            oa.deferredReinvite = std::move(request);
        } else {
            oa.retryAfterResends = 0;
            sendReinvite(std::move(request));
            oa.state = InviteState::Offering;
        }
    }
    oa.offerAnswered.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void Call::sendReinvite(qor::auto_ptr<tree> request)
{
    mOfferAnswer.reinviteId =
        mDialog->writeClientRequest(std::move(request), Shared::ResponseCallback(this, &Call::reinviteResponseHandler),
                                    Shared::ErrorCallback(this, &Call::reinviteErrorHandler));
}

void Call::acceptTheirOffer(const qor::sdp::session_description& answer)
{
    enter("Sip::Call::acceptTheirOffer");
    OfferAnswer& oa = mOfferAnswer;
    // Nothing waits for an answer: the offer was answered already, or the dialog went with the call.
    if (!mDialog || (!oa.heldRequest && !oa.heldAck))
        return;
    qor::sdp::session_description copy = answer;
    disableSdesIfNecessary(copy);
    if (!oa.heldRequest) {
        oa.state = InviteState::Idle;
        writeSdp(*oa.heldAck, copy);
        mDialog->writeACK(std::move(oa.held2xx), std::move(oa.heldAck));
        if (mState == State::Trying || mState == State::Ringing) {
            setState(State::Established);
            mReferral.terminateReferringCall();
        }
        return;
    }
    qor::auto_ptr<tree> response = createServerResponse("200", "OK", *oa.heldRequest);
    writeSdp(*response, copy);
    const bool update = oa.heldRequest->attributes.get("method").value == array_const_ref<char>("UPDATE");
    if (update) {
        mDialog->writeServerResponse(oa.heldRequestId, std::move(response));
    } else {
        mDialog->writeServerResponse(oa.heldRequestId, qor::auto_ptr<tree>(new tree(*response)));
        oa.kept2xx = std::move(response);
    }
    if (!update || mAgent->settings().optional.enableChangingRemoteContactViaUpdateRequest) {
        UriParts contact;
        mAgent->getRemoteContactForIncomingCall(contact, *oa.heldRequest);
        if (!(contact == mRemoteContact)) {
            mRemoteContact = contact;
            mRemoteContactChanged.notify();
        }
    }
    oa.heldRequest.reset();
    oa.heldRequestId = 0;
    if (update)
        oa.state = InviteState::Idle;
    else
        respStartRetransmission();
}

void Call::rejectTheirOffer(array_const_ref<char> code, array_const_ref<char> phrase)
{
    enter("Sip::Call::rejectTheirOffer");
    if (!mDialog)
        return;
    OfferAnswer& oa = mOfferAnswer;
    oa.state = InviteState::Idle;
    if (oa.heldRequest) {
        answerInDialog(oa.heldRequestId, code, phrase, *oa.heldRequest);
        oa.heldRequest.reset();
        oa.heldRequestId = 0;
    } else if (oa.heldAck) {
        mDialog->writeACK(std::move(oa.held2xx), std::move(oa.heldAck));
    }
    if (mState == State::Trying || mState == State::Ringing)
        fail(qor::error_code(qor::network::sip::error::general, qor::network::sip::error::get_domain()), QOR_LOCATION,
             "The remote party's offer was rejected.");
}

void Call::hold(int32_t id, qor::auto_ptr<tree> request, InviteState state)
{
    OfferAnswer& oa = mOfferAnswer;
    oa.state = state;
    oa.heldRequest = std::move(request);
    oa.heldRequestId = id;
    oa.heldUnreported = true;
    reportTheirOffer();
}

void Call::reportTheirOffer()
{
    OfferAnswer& oa = mOfferAnswer;
    if (!oa.theirOfferChanged.waiting())
        return;
    oa.heldUnreported = false;
    oa.theirOfferChanged.notify();
}

void Call::answerUnsupportedMediaType(int32_t id, const tree& request)
{
    if (request.children.get("Headers").children.get("Content-Type").attributes.get("type").value ==
            array_const_ref<char>("application/sdp") &&
        hasTooManySdpMediaLines(request.children.get("Body").text)) {
        qor::auto_ptr<tree> response = createServerResponse("488", "Not Acceptable Here", request);
        Warning(tooManyMediaLinesWarning).addTo(*response);
        mDialog->writeServerResponse(id, std::move(response));
        return;
    }
    qor::auto_ptr<tree> response = createServerResponse("415", "Unsupported Media Type", request);
    (*response)["Headers"]["Accept"].text = array_const_ref<char>("application/sdp");
    mDialog->writeServerResponse(id, std::move(response));
}

void Call::serverRequestINVITE(int32_t id, qor::auto_ptr<tree> request)
{
    enter("Sip::Call::serverRequestINVITE");
    OfferAnswer& oa = mOfferAnswer;
    if (oa.state != InviteState::Idle) {
        // RFC 3261 section 14.2: also while our 2xx waits for its ACK, the peer hears when to try again.
        answerUnfinishedExchange(id, *request);
        return;
    }
    if (request->children.get("Body").text.empty()) {
        oa.theirOffer.reset();
        hold(id, std::move(request), InviteState::BeingForcedToOffer);
    } else if (parseSdp(*request, oa.theirOffer)) {
        hold(id, std::move(request), InviteState::BeingOffered);
    } else {
        answerUnsupportedMediaType(id, *request);
    }
}

void Call::serverRequestUPDATE(int32_t id, qor::auto_ptr<tree> request)
{
    enter("Sip::Call::serverRequestUPDATE");
    OfferAnswer& oa = mOfferAnswer;
    if (request->children.get("Body").text.empty())
        answerInDialog(id, "200", "OK", *request);
    else if (oa.state != InviteState::Idle)
        answerUnfinishedExchange(id, *request);
    else if (parseSdp(*request, oa.theirOffer))
        hold(id, std::move(request), InviteState::BeingOffered);
    else
        answerUnsupportedMediaType(id, *request);
}

void Call::answerUnfinishedExchange(int32_t id, const tree& request)
{
    const InviteState state = mOfferAnswer.state;
    if (state == InviteState::Offering || state == InviteState::ForcingTheirOffer) {
        answerInDialog(id, "491", "Request Pending", request);
        return;
    }
    mDialog->writeServerResponse(id, createServerResponse500WithRandomRetryAfter(*mAgent, request));
}

qor::auto_ptr<tree> createServerResponse500WithRandomRetryAfter(Shared& agent, const tree& request)
{
    qor::random::uniform::generator_ref random;
    // uniform(8) is inclusive: 1 to 9 s.
    const int32_t seconds = int32_t(random.get().uniform(8)) + 1;
    return agent.createServerResponse500WithRetryAfter(seconds, request);
}

void Call::serverRequestACK(const tree& request)
{
    enter("Sip::Call::serverRequestACK");
    OfferAnswer& oa = mOfferAnswer;
    if (!oa.kept2xx)
        return;
    oa.kept2xx.reset();
    oa.ackTimer.cancel_all();
    oa.retransmissionTimer.cancel_all();
    if (oa.state == InviteState::BeingOffered) {
        oa.state = InviteState::Idle;
        if (oa.deferredReinvite) {
            oa.retryAfterResends = 0;
            sendReinvite(std::move(oa.deferredReinvite));
            oa.state = InviteState::Offering;
        }
        return;
    }
    if (oa.state != InviteState::Offering)
        return;
    oa.state = InviteState::Idle;
    if (mState == State::Established) {
        if (!oa.theirOffer && !parseSdp(request, oa.theirAnswer))
            oa.theirAnswer.reset();
        oa.offerAnswered.notify();
        return;
    }
    if (mState != State::Trying && mState != State::Ringing)
        return;
    if (parseSdp(request, oa.theirAnswer))
        setState(State::Established);
    else
        failBadAnswer(request, qor::network::sip::error::protocol_violation);
}

void Call::reinviteResponseHandler(qor::auto_ptr<tree> request, qor::auto_ptr<tree> response)
{
    enter("Sip::Call::reinviteResponseHandler");
    saveHeaders(response->children.get("Headers"));
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (!code.empty() && code[0] == '1')
        return;
    OfferAnswer& oa = mOfferAnswer;
    oa.reinviteId.reset();
    mReinviteStatus.code = code;
    mReinviteStatus.phrase = response->attributes.get("phrase").value;
    if (code == array_const_ref<char>("500") && oa.retryAfterResends < maxRetryAfterResends) {
        const qor::optional<int32_t> seconds = retryAfterSeconds(*response);
        if (seconds && uint32_t(*seconds) <= 30) {
            ++oa.retryAfterResends;
            oa.retryTimer.post_delayed(
                qor::make_handing_message(QOR_LOCATION,
                                          qor::callback<void(qor::auto_ptr<tree>)>(this, &Call::sendReinvite),
                                          std::move(request)),
                *seconds * 1000);
            return;
        }
    }
    if (!is2xx(code) || !parseSdp(*response, oa.theirAnswer))
        oa.theirAnswer.reset();
    if (oa.state == InviteState::Offering) {
        oa.state = InviteState::Idle;
        if (is2xx(code)) {
            qor::auto_ptr<tree> ack = mDialog->createACK(*request, *response);
            mDialog->writeACK(std::move(response), std::move(ack));
        }
        oa.offerAnswered.notify();
        return;
    }
    if (!is2xx(code)) {
        oa.state = InviteState::Idle;
    } else {
        qor::auto_ptr<tree> ack = mDialog->createACK(*request, *response);
        if (oa.theirAnswer) {
            oa.heldAck = std::move(ack);
            oa.held2xx = std::move(response);
        } else {
            mDialog->writeACK(std::move(response), std::move(ack));
            oa.state = InviteState::Idle;
        }
    }
    oa.theirOffer = std::move(oa.theirAnswer);
    oa.theirOfferChanged.notify();
}

void Call::reinviteErrorHandler(qor::shared_ptr<const qor::error_stack> errors)
{
    enter("Sip::Call::reinviteErrorHandler");
    mOfferAnswer.reinviteId.reset();
    fail(*errors);
}

void Call::respStartRetransmission()
{
    enter("Sip::Call::respStartRetransmission");
    OfferAnswer& oa = mOfferAnswer;
    oa.retransmissionInterval = 2000;
    oa.ackTimer.cancel_all();
    oa.retransmissionTimer.cancel_all();
    oa.ackTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { respAckTimeout(); })),
                             ackTimeoutMilliseconds);
    oa.retransmissionTimer.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { respRetransmit(); })),
        oa.retransmissionInterval);
}

void Call::respRetransmit()
{
    enter("Sip::Call::respRetransmit");
    OfferAnswer& oa = mOfferAnswer;
    if (!oa.kept2xx || !mDialog)
        return;
    mDialog->writeMessage(qor::auto_ptr<tree>(new tree(*oa.kept2xx)));
    oa.retransmissionInterval = std::min(oa.retransmissionInterval * 2, 4000);
    oa.retransmissionTimer.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { respRetransmit(); })),
        oa.retransmissionInterval);
}

void Call::respAckTimeout()
{
    enter("Sip::Call::respAckTimeout");
    logIncident("\nWe did not receive ACK within a timeout period of 32 seconds.\nTerminating the call.\n");
    setState(State::Terminated);
}
} // namespace Sip
