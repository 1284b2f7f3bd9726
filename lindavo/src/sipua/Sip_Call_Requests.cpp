#include "sipua/Sip_Call.h"

#include "core/qor_incident.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_mime_multipart.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
bool startsWith(array_const_ref<char> code, char first) noexcept
{
    return !code.empty() && code[0] == first;
}

bool isSipfrag(array_const_ref<char> type)
{
    qor::mime::content_type parsed;
    return parsed.parse(type) && parsed.is_message() &&
           array_const_ref<char>::equals_nocase(parsed.subtype, array_const_ref<char>("sipfrag"));
}

// The sipfrag of a "refer" NOTIFY: the body itself, or the last sipfrag part of a multipart body.
qor::optional<string> sipfragOf(const tree& request)
{
    const tree& contentType = request.children.get("Headers").children.get("Content-Type");
    const array_const_ref<char> type = contentType.attributes.get("type").value;
    const array_const_ref<char> body = request.children.get("Body").text;
    if (isSipfrag(type))
        return string(body);
    qor::mime::content_type parsed;
    if (!parsed.parse(type) || !parsed.is_multipart())
        return {};
    qor::mime::multipart multipart;
    if (!multipart.parse(body, contentType.children.get("Params").attributes.get("boundary").value))
        return {};
    for (int32_t i = multipart.parts.size(); i-- > 0;) {
        const qor::mime::multipart::part& part = *multipart.parts[i];
        for (const qor::auto_ptr<qor::mime::header>& header : part.headers) {
            if (array_const_ref<char>::equals_nocase(header->name, array_const_ref<char>("Content-Type")) &&
                isSipfrag(header->value))
                return string(array_const_ref<char>(reinterpret_cast<const char*>(part.body.data()), part.body.size()));
        }
    }
    return {};
}

array_const_ref<char> eventPackage(const tree& request)
{
    return request.children.get("Headers").children.get("Event").attributes.get("package").value;
}
} // namespace

Call::TransferOffer::TransferOffer(const qor::shared_ptr<qor::message::dispatcher>& dispatcher)
    : replaces(stable_string()), transferOffered(dispatcher), transferTimer(dispatcher)
{
}

void Call::notifyRemoteControlHoldRequest(qor::callback<void()> callback)
{
    enter("Sip::Call::notifyRemoteControlHoldRequest");
    mRemoteControlHold.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void Call::notifyRemoteControlUnholdRequest(qor::callback<void()> callback)
{
    enter("Sip::Call::notifyRemoteControlUnholdRequest");
    mRemoteControlUnhold.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void Call::notifyINFO(qor::callback<void(qor::auto_ptr<tree>)> callback)
{
    enter("Sip::Call::notifyINFO");
    mInfoObserver = std::move(callback);
}

void Call::serverRequestINFO(int32_t id, qor::auto_ptr<tree> request)
{
    enter("Sip::Call::serverRequestINFO");
    answerInDialog(id, "200", "OK", *request);
    if (mInfoObserver)
        mInfoSender.post(qor::make_handing_message(QOR_LOCATION, mInfoObserver, std::move(request)));
}

Call::RequestSlot& Call::freeSlot(RequestSlots& slots)
{
    for (qor::auto_ptr<RequestSlot>& slot : slots) {
        if (!slot->id)
            return *slot;
    }
    slots.push_back(qor::auto_ptr<RequestSlot>(new RequestSlot));
    return *slots.back();
}

void Call::writeINFO(array_const_ref<char> contentType, array_const_ref<char> body)
{
    enter("Sip::Call::writeINFO");
    if (!mDialog)
        return;
    qor::auto_ptr<tree> request = newRequest("INFO");
    if (!contentType.empty()) {
        (*request)["Headers"]["Content-Type"].attributes["type"] = contentType;
        (*request)["Body"].text = body;
    }
    RequestSlot& slot = freeSlot(mInfoSlots);
    slot.id = mDialog->writeClientRequest(
        std::move(request), Shared::ResponseCallback([this, &slot](qor::auto_ptr<tree>, qor::auto_ptr<tree> response) {
            infoResponseHandler(slot, *response);
        }),
        Shared::ErrorCallback(
            [this, &slot](qor::shared_ptr<const qor::error_stack> errors) { infoErrorHandler(slot, errors); }));
}

void Call::infoResponseHandler(RequestSlot& slot, const tree& response)
{
    enter("Sip::Call::infoResponseHandler");
    saveHeaders(response.children.get("Headers"));
    if (!startsWith(response.attributes.get("code").value, '1'))
        slot.id.reset();
}

void Call::infoErrorHandler(RequestSlot& slot, const qor::shared_ptr<const qor::error_stack>& errors)
{
    enter("Sip::Call::infoErrorHandler");
    slot.id.reset();
    // After the call ended its released dialog may still report; the call stays as it ended.
    if (mDialog)
        fail(*errors);
}

bool Call::canTransferTo() const noexcept
{
    return mState == State::Established && !mTransferOffer.completion;
}

void Call::transferTo(const UriParts& target, array_const_ref<char> replaces, qor::callback<void(bool)> completion)
{
    enter("Sip::Call::transferTo");
    TransferOffer& offer = mTransferOffer;
    offer.transferTimer.cancel_all();
    offer.completion = std::move(completion);
    offer.referStatusCode.clear();
    offer.notifyStatusCode.clear();
    if (!mDialog) {
        finishTransferTo();
        return;
    }
    qor::auto_ptr<tree> request = newRequest("REFER");
    tree& headers = (*request)["Headers"];
    const array_const_ref<char> scheme = mAgent->sipScheme();
    tree& referTo = target.toNameAddr(headers["Refer-To"], scheme);
    // The writer escapes the value as a URI header: ";" and "=" become "%3B" and "%3D".
    if (!replaces.empty())
        referTo["Uri"]["Headers"].attributes["Replaces"] = replaces;
    UriParts(mAgent->settings()).toNameAddr(headers["Referred-By"], scheme);
    offer.referId =
        mDialog->writeClientRequest(std::move(request), Shared::ResponseCallback(this, &Call::referResponseHandler),
                                    Shared::ErrorCallback(this, &Call::referErrorHandler));
}

void Call::transferTo(const UriParts& target, const Call& otherCall, qor::callback<void(bool)> completion)
{
    enter("Sip::Call::transferTo");
    string replaces;
    if (otherCall.mDialog) {
        const Dialog& dialog = *otherCall.mDialog;
        Shared& agent = *otherCall.mAgent;
        replaces = agent.dialogCallId(dialog);
        replaces.append(";to-tag=");
        replaces.append(agent.dialogRemoteTag(dialog));
        replaces.append(";from-tag=");
        replaces.append(agent.dialogLocalTag(dialog));
    }
    transferTo(target, replaces, std::move(completion));
}

void Call::referResponseHandler(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    enter("Sip::Call::referResponseHandler");
    saveHeaders(response->children.get("Headers"));
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (startsWith(code, '1'))
        return;
    TransferOffer& offer = mTransferOffer;
    offer.referId.reset();
    offer.referStatusCode = code;
    if (startsWith(code, '2') && offer.notifyStatusCode.empty())
        offer.transferTimer.post_delayed(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { transferToTimeout(); })),
            transferTimeoutMilliseconds);
    else
        finishTransferTo();
}

void Call::referErrorHandler(qor::shared_ptr<const qor::error_stack>)
{
    enter("Sip::Call::referErrorHandler");
    mTransferOffer.referId.reset();
    finishTransferTo();
}

void Call::transferToTimeout()
{
    enter("Sip::Call::transferToTimeout");
    finishTransferTo();
}

void Call::finishTransferTo()
{
    enter("Sip::Call::finishTransferTo");
    TransferOffer& offer = mTransferOffer;
    offer.transferTimer.cancel_all();
    if (!offer.completion)
        return;
    const bool success = startsWith(offer.referStatusCode, '2') && startsWith(offer.notifyStatusCode, '2');
    offer.transferTimer.post(qor::make_fun_message(QOR_LOCATION, std::move(offer.completion), success));
    offer.completion = {};
}

void Call::referNotified(const tree& request)
{
    const qor::optional<string> sipfrag = sipfragOf(request);
    // Past "SIP/2.0 " a status code that is not provisional.
    if (!sipfrag || sipfrag->size() <= 10 || (*sipfrag)[8] == '1')
        return;
    TransferOffer& offer = mTransferOffer;
    offer.notifyStatusCode = array_const_ref<char>(*sipfrag).slice(8, 11);
    if (!offer.referStatusCode.empty())
        finishTransferTo();
}

void Call::serverRequestNOTIFY(int32_t id, const tree& request)
{
    enter("Sip::Call::serverRequestNOTIFY");
    const array_const_ref<char> package = eventPackage(request);
    const bool remoteControl = mAgent->settings().optional.enableBroadsoftRemoteControl;
    if (array_const_ref<char>::equals_nocase(package, array_const_ref<char>("refer")) && mTransferOffer.completion) {
        answerInDialog(id, "200", "OK", request);
        referNotified(request);
    } else if (remoteControl && array_const_ref<char>::equals_nocase(package, array_const_ref<char>("talk"))) {
        answerInDialog(id, "200", "OK", request);
        mRemoteControlUnhold.notify();
    } else if (remoteControl && array_const_ref<char>::equals_nocase(package, array_const_ref<char>("hold"))) {
        answerInDialog(id, "200", "OK", request);
        mRemoteControlHold.notify();
    } else {
        answerInDialog(id, "489", "Bad Event", request);
    }
}

void Call::serverRequestREFER(int32_t id, qor::auto_ptr<tree> request)
{
    enter("Sip::Call::serverRequestREFER");
    TransferOffer& offer = mTransferOffer;
    if (offer.heldRefer) {
        answerInDialog(id, "491", "Request Pending", *request);
        return;
    }
    if (!offer.transferOffered.waiting()) {
        answerInDialog(id, "488", "Not Acceptable Here", *request);
        return;
    }
    const tree& headers = request->children.get("Headers");
    const tree& referTo = headers.children.get("Refer-To");
    const tree& uri = referTo.children.get("Uri");
    // Referred-By is optional (RFC 3892): only the target must be complete.
    if (uri.attributes.get("user").value.empty() || uri.attributes.get("host").value.empty()) {
        answerInDialog(id, "400", "Bad Request", *request);
        return;
    }
    const array_const_ref<char> scheme = mAgent->sipScheme();
    offer.target = UriParts();
    offer.target.fromNameAddr(referTo, scheme);
    offer.referredBy = UriParts();
    const int32_t referredBy = headers.children.find_next("Referred-By", -1);
    if (referredBy >= 0)
        offer.referredBy.fromNameAddr(headers.children[referredBy], scheme);
    offer.replaces = tree(stable_string());
    const array_const_ref<char> replaces = attributeNocase(uri.children.get("Headers"), "Replaces");
    if (!replaces.empty())
        offer.replaces = tree(stable_string::intern("Replaces"), stable_string::intern(replaces));
    offer.heldRefer = std::move(request);
    offer.heldReferId = id;
    offer.transferOffered.notify();
}

void Call::notifyTransferOffered(qor::callback<void()> callback)
{
    enter("Sip::Call::notifyTransferOffered");
    mTransferOffer.transferOffered.cancel();
    mTransferOffer.transferOffered.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

const qor::shared_ptr<Call::Handle>& Call::handle()
{
    if (!mHandle) {
        mHandle = qor::make_shared<Handle>();
        mHandle->call = this;
    }
    return mHandle;
}

Call::Referral Call::acceptTransferOffer()
{
    enter("Sip::Call::acceptTransferOffer");
    TransferOffer& offer = mTransferOffer;
    if (offer.heldRefer && mDialog)
        answerInDialog(offer.heldReferId, "202", "Accepted", *offer.heldRefer);
    offer.heldRefer.reset();
    offer.heldReferId = 0;
    Referral referral;
    referral.referringCall = handle();
    referral.referredBy = offer.referredBy;
    referral.replaces = offer.replaces;
    return referral;
}

void Call::rejectTransferOffer()
{
    enter("Sip::Call::rejectTransferOffer");
    TransferOffer& offer = mTransferOffer;
    if (offer.heldRefer && mDialog)
        answerInDialog(offer.heldReferId, "488", "Not Acceptable Here", *offer.heldRefer);
    offer.heldRefer.reset();
    offer.heldReferId = 0;
}

void Call::notifyInviteResponse(const tree& response)
{
    enter("Sip::Call::notifyInviteResponse");
    if (!mDialog)
        return;
    qor::auto_ptr<tree> request = newRequest("NOTIFY");
    tree& headers = (*request)["Headers"];
    headers["Event"].attributes["package"] = array_const_ref<char>("refer");
    const array_const_ref<char> code = response.attributes.get("code").value;
    headers["Subscription-State"].attributes["state"] =
        array_const_ref<char>(startsWith(code, '1') ? "active" : "terminated");
    headers["Content-Type"].attributes["type"] = array_const_ref<char>("message/sipfrag");
    string body(response.attributes.get("version").value);
    body.append(" ");
    body.append(code);
    body.append(" ");
    body.append(response.attributes.get("phrase").value);
    body.append("\r\n");
    (*request)["Body"].text = body;
    RequestSlot& slot = freeSlot(mNotifySlots);
    slot.id = mDialog->writeClientRequest(
        std::move(request), Shared::ResponseCallback([this, &slot](qor::auto_ptr<tree>, qor::auto_ptr<tree> answer) {
            notifyResponseHandler(slot, *answer);
        }),
        Shared::ErrorCallback([&slot](qor::shared_ptr<const qor::error_stack>) { slot.id.reset(); }));
}

void Call::notifyResponseHandler(RequestSlot& slot, const tree& response)
{
    enter("Sip::Call::notifyResponseHandler");
    if (!startsWith(response.attributes.get("code").value, '1'))
        slot.id.reset();
    saveHeaders(response.children.get("Headers"));
}

bool Call::replacesMatch(array_const_ref<char> key) const
{
    const string lowered = asciiLowered(key);
    if (mDialog)
        return lowered == mDialog->id();
    if (mState != State::Trying && mState != State::Ringing)
        return false;
    const tree& headers = mSavedHeaders;
    const tree& from = headers.children.get("From");
    const tree& to = headers.children.get("To");
    const tree& callId = headers.children.get("Call-ID");
    const array_const_ref<char> fromTag = from.children.get("Params").attributes.get("tag").value;
    const array_const_ref<char> toTag = to.children.get("Params").attributes.get("tag").value;
    if (callId.text.empty() || fromTag.empty() || toTag.empty())
        return false;
    string built(callId.text);
    built.append(fromTag);
    built.append(toTag);
    return !lowered.empty() && asciiLowered(built) == lowered;
}
} // namespace Sip
