/*
 * Turns event documents received over a SIP subscription into the current do-not-disturb and
 * forwarding values, and sends wished changes back as the subscription's body. Received bodies
 * pass from notifyReceived() through processEvent(), which stores the latest document of each
 * kind, to updateValues(). The setters record a wish, and sendPendingRequests() compares it with
 * mValues and sends one request at a time while the state is Subscribed. A request moves the state
 * to Updating, and the subscription's return to Subscribed releases the next. A subscription that
 * ends or fails, or brings no first report in time, is restarted by a delayed message.
 */
#include "broadsoft/Broadsoft_Dfks.h"

#include "text/qor_mime_multipart.h"

#include <climits>

namespace Broadsoft
{
namespace
{
using qor::stable_string;
using qor::string;
using qor::xml::tree;
using text = qor::array_const_ref<char>;

constexpr const char* eventContentType = "application/x-as-feature-event+xml";
constexpr const char* cstaNamespace = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

// The match is exact and case-sensitive, so "TRUE" or an empty text gives 0, the same as a value
// not reported.
int32_t switchOf(text value)
{
    if (value == text("true"))
        return 1;
    if (value == text("false"))
        return 2;
    return 0;
}

Dfks::Forwarding forwardingOf(const tree& event)
{
    Dfks::Forwarding out;
    if (event.name.view().empty())
        return out;
    out.status = switchOf(event.children.get("forwardStatus").text);
    out.number = event.children.get("forwardTo").text.view();
    return out;
}

void addChild(tree& parent, const char* name, text value)
{
    parent.children.add(stable_string::intern(name), stable_string::intern(value));
}
} // namespace

// Members are initialised in the order of their declaration, and mRestartSender is declared last,
// so the dispatcher is moved only after both notifiers have taken their copies. Declaring it ahead
// of them would hand them a moved-from pointer.
Dfks::Dfks(qor::shared_ptr<qor::message::dispatcher> dispatcher)
    : mStateNotifier(dispatcher), mValuesNotifier(dispatcher), mRestartSender(std::move(dispatcher))
{
}

// The restart message and the subscription's callbacks hold a bare this, so both are taken down
// before the members they reach are destroyed.
Dfks::~Dfks()
{
    mRestartSender.cancel_all();
    mStateNotifier.cancel();
    mValuesNotifier.cancel();
    mSubscription.reset();
}

void Dfks::setState(State next)
{
    mState = next;
    mStateNotifier.notify();
}

void Dfks::start(Sip::Shared& agent)
{
    if (mState != State::Idle)
        return;
    setState(State::Subscribing);
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    request->To = Sip::UriParts(agent.settings());
    request->Uri = request->To;
    request->Package = "as-feature-event";
    mSubscription.reset();
    mSubscription.reset(
        new Sip::Subscription(agent, std::move(request),
                              Sip::Subscription::TreeBodyCallback([this](qor::auto_ptr<tree> contentType, string body) {
                                  notifyReceived(std::move(contentType), std::move(body));
                              })));
    subscriptionStateChanged();
}

void Dfks::postRestart(int32_t milliseconds)
{
    mRestartSender.cancel_all();
    mRestartSender.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { restartSubscription(); })), milliseconds);
}

void Dfks::subscriptionStateChanged()
{
    mSubscription->setStateMessage(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { subscriptionStateChanged(); })));
    switch (mSubscription->state()) {
    case Sip::Subscription::State::Subscribed:
        mRetryCount = 0;
        if (mState == State::Subscribing) {
            postRestart(firstNotifyTimeoutMilliseconds);
        } else if (mState == State::Updating) {
            setState(State::Subscribed);
            sendPendingRequests();
        }
        break;
    case Sip::Subscription::State::Terminated:
    case Sip::Subscription::State::Error: {
        if (mState != State::Subscribing)
            setState(State::Subscribing);
        if (mRetryCount < INT32_MAX)
            ++mRetryCount;
        // The delay grows by a second per failure in a row and stops at ten: the 1st failure
        // restarts after 0 ms, the 2nd after 1000, the 11th and later ones after 10000.
        const int32_t steps = mRetryCount - 1 < 10 ? mRetryCount - 1 : 10;
        postRestart(steps * 1000);
        break;
    }
    default:
        break;
    }
}

void Dfks::restartSubscription()
{
    // This resets the subscription object, not the pointer, so the object and its body callback
    // stay in use. The state message is put in place again before subscribe() can bring about new
    // changes.
    mSubscription->reset();
    subscriptionStateChanged();
    mSubscription->subscribe();
}

// A multipart body that cannot be parsed returns early and leaves the restart timer running, while
// a body of another content type still counts as the first report and ends Subscribing. While
// Updating, events are only stored.
void Dfks::notifyReceived(qor::auto_ptr<tree> contentTypeHeader, string body)
{
    Sip::ContentType contentType;
    if (contentTypeHeader)
        contentType.fromTree(*contentTypeHeader);
    if (text::equals_nocase(contentType.type, eventContentType)) {
        processEvent(body);
    } else if (text::equals_nocase(contentType.type, "multipart/mixed")) {
        const string* boundary = nullptr;
        for (const auto& parameter : contentType.params)
            if (!boundary && text::equals_nocase(parameter.key, "boundary"))
                boundary = &parameter.value;
        qor::mime::multipart parts;
        if (!boundary || !parts.parse(body, *boundary))
            return;
        // The parts are all stored before updateValues() runs, so several events in one body cause
        // at most one values notice.
        for (const qor::auto_ptr<qor::mime::multipart::part>& part : parts.parts) {
            for (const qor::auto_ptr<qor::mime::header>& header : part->headers) {
                if (!text::equals_nocase(header->name, "Content-Type"))
                    continue;
                if (text::equals_nocase(header->value, eventContentType))
                    processEvent(text(reinterpret_cast<const char*>(part->body.data()), part->body.size()));
                break;
            }
        }
    }
    if (mState == State::Subscribing) {
        mRestartSender.cancel_all();
        setState(State::Subscribed);
        // The wishes made while subscribing are weighed against this first report, not against none.
        updateValues();
        sendPendingRequests();
        return;
    }
    if (mState == State::Subscribed)
        updateValues();
}

// A document that does not parse, or has an unknown name or forwarding type, leaves the stored
// ones untouched. root and type refer into event, so neither is read after the move.
void Dfks::processEvent(text document)
{
    tree event;
    if (!event.parse(document))
        return;
    const text root = event.name;
    if (root == text("DoNotDisturbEvent")) {
        mDoNotDisturbEvent = std::move(event);
    } else if (root == text("ForwardingEvent")) {
        const text type = event.children.get("forwardingType").text;
        if (type == text("forwardImmediate"))
            mImmediateEvent = std::move(event);
        else if (type == text("forwardBusy"))
            mBusyEvent = std::move(event);
        else if (type == text("forwardNoAns"))
            mNoAnswerEvent = std::move(event);
    }
}

// Builds the values afresh from the four stored documents; a kind that never arrived stays at 0. A
// report that repeats the known values posts no notice.
void Dfks::updateValues()
{
    Values next;
    if (!mDoNotDisturbEvent.name.view().empty())
        next.doNotDisturb = switchOf(mDoNotDisturbEvent.children.get("doNotDisturbOn").text);
    next.forwardImmediate = forwardingOf(mImmediateEvent);
    next.forwardBusy = forwardingOf(mBusyEvent);
    next.forwardNoAnswer = forwardingOf(mNoAnswerEvent);
    if (next.doNotDisturb == mValues.doNotDisturb && next.forwardImmediate == mValues.forwardImmediate &&
        next.forwardBusy == mValues.forwardBusy && next.forwardNoAnswer == mValues.forwardNoAnswer)
        return;
    mValues = std::move(next);
    mValuesNotifier.notify();
}

// The value 0 is ignored, so it cannot withdraw an earlier wish; a later 1 or 2 replaces one still
// waiting. Wishes made in another state than Subscribed are kept until it is reached. The
// forwarding setters follow the same rules.
void Dfks::setDoNotDisturb(int32_t value)
{
    if (value == 0)
        return;
    mPendingDoNotDisturb = value;
    sendPendingRequests();
}

void Dfks::setForwardImmediate(Forwarding value)
{
    if (value.status == 0)
        return;
    mPendingImmediate = std::move(value);
    sendPendingRequests();
}

void Dfks::setForwardBusy(Forwarding value)
{
    if (value.status == 0)
        return;
    mPendingBusy = std::move(value);
    sendPendingRequests();
}

void Dfks::setForwardNoAnswer(Forwarding value)
{
    if (value.status == 0)
        return;
    mPendingNoAnswer = std::move(value);
    sendPendingRequests();
}

void Dfks::sendPendingRequests()
{
    if (mState != State::Subscribed)
        return;
    if (mPendingDoNotDisturb != 0) {
        const int32_t wanted = mPendingDoNotDisturb;
        mPendingDoNotDisturb = 0;
        if (wanted != mValues.doNotDisturb) {
            tree request(stable_string::intern("SetDoNotDisturb"));
            request.attributes.set("xmlns", stable_string::intern(cstaNamespace));
            addChild(request, "device", "1234");
            addChild(request, "doNotDisturbOn", wanted == 1 ? "true" : "false");
            sendRequest(request);
        }
        // Sending changed the state to Updating; the forwarding wishes now wait until the state is
        // Subscribed again and this method is called anew.
        if (mState != State::Subscribed)
            return;
    }
    sendForwarding(mPendingImmediate, mValues.forwardImmediate, "forwardImmediate");
    if (mState == State::Subscribed)
        sendForwarding(mPendingBusy, mValues.forwardBusy, "forwardBusy");
    if (mState == State::Subscribed)
        sendForwarding(mPendingNoAnswer, mValues.forwardNoAnswer, "forwardNoAns");
}

bool Dfks::sendForwarding(Forwarding& pending, const Forwarding& current, const char* type)
{
    if (pending.status == 0)
        return false;
    // Moving copies the integer status and leaves it non-zero in pending, so without the reset
    // below the same wish would be sent again on the next pass.
    const Forwarding wanted = std::move(pending);
    pending = Forwarding();
    if (wanted == current)
        return false;
    tree request(stable_string::intern("SetForwarding"));
    request.attributes.set("xmlns", stable_string::intern(cstaNamespace));
    addChild(request, "device", "1234");
    addChild(request, "forwardingType", type);
    addChild(request, "activateForward", wanted.status == 1 ? "true" : "false");
    if (wanted.status == 1)
        addChild(request, "forwardDN", wanted.number);
    sendRequest(request);
    return true;
}

void Dfks::sendRequest(const tree& document)
{
    if (mState != State::Updating) {
        if (mState == State::Subscribing)
            mRestartSender.cancel_all();
        setState(State::Updating);
    }
    Sip::ContentType type;
    type.type = eventContentType;
    mSubscription->setBody(type, document.to_pretty_string(2, 0, true));
}
} // namespace Broadsoft
