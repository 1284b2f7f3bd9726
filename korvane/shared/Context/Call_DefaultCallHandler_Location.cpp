/*
 * Holds back answering or placing a call until a location arrives, then finishes it or gives up
 * according to the event's location policy. Each wait is a subscription with the location engine,
 * keyed by the event's address and mirrored in mLocationWaits. Its listener calls
 * answerWithLocation for incoming calls or placeWithLocation for outgoing ones, and both end the
 * wait as they leave. Incoming answers with a video choice that need no wait go directly to the
 * repository.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;

// Only the exact text "required" makes a location mandatory; with other values a call goes ahead
// without one.
bool requiresLocation(const Softphone::EventHistory::CallEvent& event)
{
    return event.attributes.text("locationPolicy") == Text("required");
}

// An answer given as a video choice answers with these media: 0 follows the account's automatic video for the
// current network, 1 sends no video, 2 has video both ways.
Call::DesiredMedia videoChoiceMedia(Softphone::Context& context, const Call::Base& call, int32_t choice)
{
    const int32_t network = context.networkType();
    const bool allowed = call.isVideoAllowed(network);
    const Registrator::Agents* agents = context.getAgents();
    const Softphone::Network::Type type = context.getNetworkType();
    const bool receive = allowed && agents && agents->shouldAutoReceiveVideo(call.accountId(), type);
    const bool send = allowed && agents && agents->shouldAutoSendVideo(call.accountId(), type);
    Call::DesiredMedia media;
    media.audio = true;
    media.incomingVideo = receive || choice == 2;
    // Sending also needs the call to offer video, so choice 2 on a call that offers none gives
    // incoming video only. Choice 1 blocks sending but not receiving: if automatic receiving is
    // on, the result is incoming true and outgoing false.
    media.outgoingVideo = call.offersVideo(network) && (send || choice == 2) && choice != 1;
    return media;
}

// The answer through the repository; false for a call it does not know.
bool acceptWithVideoChoice(Softphone::Context& context, const CallEventPointer& event, int32_t choice)
{
    Call::Repository* calls = context.getCallRepository();
    const Call::Base* call = calls && event ? calls->find(*event) : nullptr;
    return call && calls->acceptIncoming(event, videoChoiceMedia(context, *call, choice));
}
} // namespace

bool DefaultCallHandler::acceptIncomingWithVideoChoice(CallEventPointer event, int32_t videoChoice)
{
    // The leading 1 is the intent's kind: it makes answerWithLocation use the video choice, while
    // kind 0 uses the media stored in the intent, left empty here.
    if (event && waitsForLocation(*event))
        return answerIncomingLocationRequired(std::move(event), IncomingCallMediaOrIntent{1, {}, videoChoice});
    return acceptWithVideoChoice(mContext, event, videoChoice);
}

bool DefaultCallHandler::subscribeLocationWait(const CallEventPointer& event,
                                               Softphone::LocationEngine::Listener listener)
{
    const int64_t interval = qor::parse_int64_or_zero(preferenceText("locationPolicyIntervalSeconds"));
    // The raw pointer is the key for both the engine and the list, so endLocationWait must get the
    // same event object. It is recorded only after the subscription succeeds, so a failed one
    // leaves no entry behind.
    if (!event ||
        !mContext.getLocationEngine().subscribeForLocationChanges(event.get(), {interval, std::move(listener)}))
        return false;
    mLocationWaits.push_back(event.get());
    return true;
}

void DefaultCallHandler::endLocationWait(const CallEventPointer& event)
{
    mContext.getLocationEngine().unsubscribeFromLocationChanges(event.get());
    // Walks backwards because erasing shifts the later entries down; going forwards would skip the
    // one after each removal.
    for (int32_t index = mLocationWaits.size() - 1; index >= 0; --index)
        if (mLocationWaits[index] == event.get())
            mLocationWaits.erase(index);
}

bool DefaultCallHandler::answerIncomingLocationRequired(CallEventPointer event, IncomingCallMediaOrIntent intent)
{
    mAppInterface.waitingForLocation(event, intent.media);
    const bool subscribed = subscribeLocationWait(
        event,
        Softphone::LocationEngine::Listener([this, event, intent](const qor::optional<Softphone::Location>& location) {
            // The subscription, and these captures with it, end in the answer.
            const CallEventPointer waiting = event;
            const IncomingCallMediaOrIntent answer = intent;
            answerWithLocation(waiting, answer, location);
        }));
    if (!subscribed)
        mAppInterface.locationAlert(false);
    return true;
}

bool DefaultCallHandler::locationRequiredCall(CallEventPointer event, const Call::DesiredMedia& media)
{
    // The waiting state is shown before subscribing, so a failed subscription has to be followed
    // by an alert.
    mAppInterface.waitingForLocation(event, media);
    const bool subscribed = subscribeLocationWait(
        event,
        Softphone::LocationEngine::Listener([this, event, media](const qor::optional<Softphone::Location>& location) {
            // Ending the wait can destroy this listener along with its captures. The local copies
            // keep the references handed to placeWithLocation valid until it returns.
            const CallEventPointer waiting = event;
            const Call::DesiredMedia wanted = media;
            placeWithLocation(waiting, wanted, location);
        }));
    if (subscribed)
        return true;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Subscription for location data failed, will display an alert.");
    mAppInterface.locationAlert(true);
    return false;
}

// Ends the wait when the callback leaves, on every path, so that it acts once.
struct DefaultCallHandler::LocationWaitEnd
{
    DefaultCallHandler& handler;
    const CallEventPointer& event;
    // The event is held by reference, so it must outlive the guard; the listeners' local copies
    // see to that.
    ~LocationWaitEnd() { handler.endLocationWait(event); }
};

void DefaultCallHandler::answerWithLocation(const CallEventPointer& event, const IncomingCallMediaOrIntent& intent,
                                            const qor::optional<Softphone::Location>& location)
{
    // Declared first so that it is destroyed last, after the answer or rejection below.
    const LocationWaitEnd guard{*this, event};
    if (!location.has_value() && requiresLocation(*event)) {
        rejectIncomingEverywhere(event, false, "rejected based on location policy");
        mAppInterface.locationAlert(false);
        ignoreLocation(event, location);
        return;
    }
    mAppInterface.locationWaitFinished();
    // The header is updated before the call is accepted; without a location it is left as it was.
    if (location.has_value())
        updateLocationHeader(location);
    if (intent.kind == 0)
        mContext.getCallRepository()->acceptIncoming(event, intent.media);
    else
        acceptWithVideoChoice(mContext, event, intent.videoChoice);
    ignoreLocation(event, location);
}

void DefaultCallHandler::placeWithLocation(const CallEventPointer& event, const Call::DesiredMedia& media,
                                           const qor::optional<Softphone::Location>& location)
{
    const LocationWaitEnd guard{*this, event};
    if (!location.has_value() && requiresLocation(*event)) {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("Location data are missing, will display an alert.");
        mAppInterface.locationAlert(true);
        return;
    }
    mAppInterface.locationWaitFinished();
    // The order is the reverse of the incoming case: the call is placed first, and the header is
    // updated only if that succeeded and a location came.
    if (doCall(event, media) && location.has_value())
        updateLocationHeader(location);
}
