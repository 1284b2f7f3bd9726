/*
 * Turns arriving messages into one queue for the owner and picks the way out for those being sent.
 * Plain MESSAGE requests enter through messageRequestHandler and stay unanswered in mIncoming
 * until takeMessage or discardMessage writes the response. SMS texts come from mUmtsSms by way of
 * smsDelivered and join the same queue without a request, since their answer has already gone out.
 * Both ways end in mNotifier, which tells the owner that something waits.
 */
#include "sipua/Sip_TextMessageManager.h"

#include "sipua/Sip_TextMessageManager_UmtsSms.h"

#include "core/qor_convert_platform.h"
#include "core/qor_time_platform.h"

#include <cmath>
#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::xml::tree;

namespace
{
// A relay time: decimal seconds in the C locale over the whole text, finite and not negative.
bool relaySeconds(double& out, array_const_ref<char> text)
{
    if (text.empty())
        return false;
    qor::convert::parsed_number number;
    qor::convert::text_to_double(number, text);
    // The number must end where the text ends, so "12.5" counts and "12.5s" does not.
    if (number.position != text.size() || !std::isfinite(number.value) || number.value < 0)
        return false;
    out = number.value;
    return true;
}
} // namespace

// With arrival 1000000000, sent "10.5" and forwarded "12", the relay held the message for 1.5 s,
// so the result is 1000000000 - 1500000 = 998500000.
int64_t relayCorrectedTime(int64_t arrival, array_const_ref<char> sent, array_const_ref<char> forwarded)
{
    double sendTime = 0;
    double forwardTime = 0;
    if (!relaySeconds(sendTime, sent) || !relaySeconds(forwardTime, forwarded) || forwardTime < sendTime)
        return arrival;
    // Compared as doubles first: a held time beyond the arrival may not fit the conversion.
    const double held = std::trunc((forwardTime - sendTime) * 1000000.0);
    if (!(held <= double(arrival)))
        return arrival;
    const int64_t correction = int64_t(held);
    // double(arrival) may have been rounded up, so the exact integers are compared once more
    // before the subtraction.
    return correction <= arrival ? arrival - correction : arrival;
}

TextMessageManager::TextMessageManager(Shared& agent) : mShared(&agent), mNotifier(agent.dispatcher())
{
    const Settings& settings = agent.settings();
    // Without permission no handler is registered and mUmtsSms stays null, so outgoing messages
    // take the standard way.
    if (!settings.optional.allowMessage)
        return;
    mHandlerHandle = agent.registerServerRequestHandler(
        "MESSAGE", Shared::ServerRequestHandler([this](int32_t requestId, qor::auto_ptr<tree> request) {
            messageRequestHandler(requestId, std::move(request));
        }));
    if (settings.optional.interopVariant == Settings::InteropVariant::IpMultimediaSubsystem) {
        mUmtsSms = UmtsSms::create(agent);
        armSmsNotification();
    }
}

TextMessageManager::~TextMessageManager()
{
    // An outgoing SMS may still share mUmtsSms and keep it alive after this object, so the
    // callback that captures `this` has to go first.
    if (mUmtsSms)
        mUmtsSms->cancelMessageNotification();
    mUmtsSms = {};
    mHandlerHandle.reset();
    mNotifier.cancel();
}

void TextMessageManager::armSmsNotification()
{
    mUmtsSms->setMessageNotification(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { smsDelivered(); })));
}

void TextMessageManager::setMessageNotification(qor::auto_ptr<qor::message> message)
{
    mNotifier.cancel();
    mNotifier.set(std::move(message));
    if (!mIncoming.empty())
        mNotifier.notify();
}

void TextMessageManager::cancelMessageNotification()
{
    mNotifier.cancel();
}

qor::auto_ptr<TextMessage> TextMessageManager::takeMessage()
{
    Entry entry = mIncoming.take();
    if (entry.request)
        mShared->writeServerResponse(entry.requestId, mShared->createServerResponse("200", "OK", *entry.request));
    return std::move(entry.message);
}

void TextMessageManager::discardMessage(array_const_ref<char> code, array_const_ref<char> phrase,
                                        const Warning& warning, const tree& headers)
{
    Entry entry = mIncoming.take();
    if (!entry.request)
        return;
    qor::auto_ptr<tree> response = mShared->createServerResponse(code, phrase, *entry.request);
    tree& target = (*response)["Headers"];
    // The old headers are all removed before the first new one is added; in a single loop the
    // second of two given headers with one name would remove the first.
    for (const tree& header : headers.children) {
        // Backwards, so that an extraction does not shift children still to be looked at.
        for (int32_t i = target.children.size(); i-- > 0;) {
            if (array_const_ref<char>::equals_nocase(target.children[i].name, header.name))
                target.children.extract(i);
        }
    }
    for (const tree& header : headers.children)
        target.children.add(header);
    warning.addTo(*response);
    mShared->writeServerResponse(entry.requestId, std::move(response));
}

qor::auto_ptr<OutgoingTextMessage> TextMessageManager::createOutgoingTextMessage(qor::auto_ptr<TextMessage> message,
                                                                                 qor::auto_ptr<UriParts> from)
{
    if (mUmtsSms)
        return UmtsSms::createOutgoingTextMessage(mUmtsSms, std::move(message), std::move(from));
    return qor::auto_ptr<OutgoingTextMessage>(
        new OutgoingTextMessage::Standard(*this, std::move(message), std::move(from)));
}

void TextMessageManager::messageRequestHandler(int32_t requestId, qor::auto_ptr<tree> request)
{
    if (mUmtsSms) {
        // Comes back null when it was an SMS packet, which is then already answered and used up.
        request = mUmtsSms->messageRequestHandler(requestId, std::move(request));
        if (!request)
            return;
    }
    tree& headers = (*request)["Headers"];
    // Written into the request itself, so the content type and the header copy below both show the
    // default.
    if (headers.children.find_next("Content-Type", -1) < 0)
        headers["Content-Type"].attributes["type"] = array_const_ref<char>("text/plain");

    qor::auto_ptr<TextMessage> message = TextMessage::make();
    mShared->getRemoteContactForIncomingCall(message->Contact, *request);
    const bool precise = headers.children.find_next("X-Nuvel-Precise-Timestamp", -1) >= 0;
    message->Nuvel.Timestamp = headerText(*request, precise ? "X-Nuvel-Precise-Timestamp" : "X-Nuvel-Timestamp");
    const bool preciseNow = headers.children.find_next("X-Nuvel-Precise-Timestamp-Now", -1) >= 0;
    message->Nuvel.TimestampNow =
        headerText(*request, preciseNow ? "X-Nuvel-Precise-Timestamp-Now" : "X-Nuvel-Timestamp-Now");
    message->Timestamp =
        relayCorrectedTime(qor::time::unix_microseconds_now(), message->Nuvel.Timestamp, message->Nuvel.TimestampNow);
    message->ContentType.fromTree(headers.children.get("Content-Type"));
    message->Body = request->children.get("Body").text;
    message->Headers = headers;

    mIncoming.push(Entry{requestId, std::move(request), std::move(message)});
    mNotifier.notify();
}

void TextMessageManager::smsDelivered()
{
    mIncoming.push(Entry{0, nullptr, mUmtsSms->readMessage()});
    mNotifier.notify();
    // The notification is spent after one use; arming it again posts at once if more texts wait,
    // so three waiting texts take three runs.
    armSmsNotification();
}
} // namespace Sip
