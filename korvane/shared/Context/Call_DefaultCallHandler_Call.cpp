/*
 * Takes an outgoing call event from the request to the placed call. call() checks callee and
 * account, lets rewriting rules replace the dial action, then hands the event to the application
 * or another calling path, or builds a gate around placeCall(). The gate exists because a missing
 * permission can delay the call: placeCall() repeats the availability test, checks the call limit
 * and the agents at the moment of placing, and goes on to doCall() or to the wait for a location.
 * Between the steps the event carries the state, in attributes such as "dialAction", "smartUri"
 * and "autoCallRecording".
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Provisioning/Provisioning_DialActionStorage.h"
#include "Registrator/Registrator_Agents.h"
#include "WebService/WebService_AgentContextFree.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "text/qor_json.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;
namespace Action = Softphone::DialAction;

void logDoingNothing(Text why, Text callee)
{
    // The text is formatted only when the log hands out an entry.
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(qor::formatted("Doing nothing, because %{}", why)).attribute("Callee", qor::string(callee));
}

bool is(const Action::Id& action, Text name) noexcept
{
    return action.text == name;
}

Action::Id named(Text name)
{
    return Action::Id{qor::stable_string::intern(name)};
}

// The child's text, empty without one.
qor::string childText(const qor::xml::tree& element, Text name)
{
    return qor::string(element.children.get(name).text);
}

bool startsWithHttps(Text url) noexcept
{
    return Text::begins_with_nocase(url, "https:");
}
} // namespace

bool DefaultCallHandler::call(CallEventPointer event, Text accountId, const Action::Id& requested)
{
    // "off" succeeds by doing nothing, even with a null event; with another action a null event
    // fails.
    if (is(requested, Action::off) || !event)
        return is(requested, Action::off);
    Action::Id action = requested;
    // Read once, before the rules run. They put their number in an attribute and leave the generic
    // address alone, so the checks, the logs and the contact lookup below work on the number
    // before rewriting.
    const qor::dialable_address callee = calleeOf(*event);
    const qor::string& calleeText = callee.text();
    event->timestamp = qor::time::absolute_time::now();
    event->markModified();
    // The event has its new timestamp by now even if it is refused here. A callee such as ",123"
    // is refused like an empty one.
    if (calleeText.empty() || calleeText[0] == ',') {
        logDoingNothing("callee did not meet sanity check for empty number", calleeText);
        return false;
    }
    PreferenceKeys::Settings* settings = mContext.getSettings();
    if (!settings || !settings->findAccount(accountId)) {
        logDoingNothing("account did not exist", calleeText);
        return false;
    }
    // A handled code ends here with false, because no call comes of it.
    if (handleSpecialCode(calleeText)) {
        logDoingNothing("special number was entered", calleeText);
        return false;
    }
    // The flag stays on the event, so a second pass with the same event, as after an auto-call
    // script, neither stores the number nor saves the settings again.
    const qor::json::value* saved = event->properties.find("lastDialerUriSaved");
    if (!saved || saved->kind() != qor::json::value_kind::boolean || !saved->get_bool()) {
        setPreferenceText("lastDialedUri", calleeText);
        settings->save();
        event->properties["lastDialerUriSaved"].as_bool() = true;
    }
    CustomOptionsData extra;
    const Softphone::DialAction::Storage* storage = dialActionStorage();
    // The rules are looked up once, for the requested action. The action they choose does not get
    // its own rules applied, and extra stays empty without rules.
    if (const NumberRewriting::Rewriter* rules = storage ? storage->rewriter(action.text) : nullptr)
        applyDialActionRewriting(*rules, *event, action, extra);
    Registrator::Agents* agents = mContext.getAgents();
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    if (!account) {
        logDoingNothing("account was nullptr", calleeText);
        return false;
    }
    if (account->rewritingRecordsCall(calleeText))
        event->attributes.setText("autoCallRecording", "1");

    // Copying, messaging and opening a URL place no call, so they come before the availability
    // check and leave no "dialAction" on the event.
    if (is(action, Action::copyNumber))
        return mAppInterface.copyNumber(calleeText);
    if (is(action, Action::text)) {
        mAppInterface.openMessageComposer(messageTo(*event, accountId));
        return true;
    }
    if (is(action, Action::openUrl)) {
        if (account->customActionUrl.empty())
            return false;
        Softphone::WebService::Parameters parameters;
        parameters["uri"] = calleeText;
        const qor::string url =
            mContext.replaceUrlParameters(account->customActionUrl, startsWithHttps(account->customActionUrl),
                                          Softphone::WebService::Encoding::Url, account->element, &parameters);
        return mAppInterface.openUrl(url);
    }

    // What cannot be done now becomes the options dialog. An "off" that came from the rules ends
    // here too: it counts as unavailable, so the user is shown the options.
    if (!isDialActionAvailable(event, accountId, action.text))
        action = named(Action::options);
    const int32_t network = mContext.networkType();
    if (is(action, Action::gsmOptions) && !agents->canCallThrough(accountId, network != 0) &&
        (!agents->hasWebCallback(accountId) || network == 0) && !platformHasGsm())
        action = named(Action::gsmCall);
    // This comes after the availability check, so a GSM account gets the GSM options without
    // another check.
    if (account->type == Softphone::Account::Type::gsm && is(action, Action::options))
        action = named(Action::gsmOptions);
    // Records the final action, after rules and fallbacks, not the requested one. It must happen
    // before the branches below move the event away.
    event->attributes.setText("dialAction", action.text);
    event->markModified();
    event->setAccount(accountId);

    if (is(action, Action::gsmCall))
        return agents->callViaGsm(accountId, std::move(event));
    if (is(action, Action::callThrough))
        return startCallThrough(std::move(event), accountId);
    if (is(action, Action::webCallback))
        return startWebCallback(std::move(event), accountId, false);
    // The script's choice comes back through call() with this same event.
    if (is(action, Action::autoCall))
        return startAutoCall(std::move(event));

    Softphone::Contacts::SmartContactsInterface& checker = mContext.getFreeNumberChecker();
    const bool checkerEnabled = checker.isPermitted();
    bool freeNumber = false;
    // A number counts as free only when the checker is permitted, the callee is a plain number and
    // a smart contact is found for it.
    if (checkerEnabled && callee.kind() == qor::dialable_address::number)
        if (const qor::json::dict* known = checker.findSmartContact(callee)) {
            freeNumber = true;
            // Index 0 exists: a callee that is not empty was read from the first remote user. The
            // "smartUri" set here is what desiredMediaFor() looks for, so the lookup has to come
            // first.
            Softphone::EventHistory::RemoteUser& user = event->remoteUsers[0];
            user.attributes.setText("smartUri", known->get("uri").get_string());
            user.markModified();
        }

    if (is(action, Action::options) || is(action, Action::gsmOptions)) {
        // The options are built before the event is moved into them, since they read its remote
        // user.
        CallOptions options =
            getCallOptions(accountId, event->remoteUsers[0], is(action, Action::gsmOptions), freeNumber);
        options.event = std::move(event);
        mAppInterface.showCallOptions(std::move(options));
        return true;
    }
    if (is(action, Action::customOptions)) {
        CallOptions options;
        customOptions(options, "call", extra, freeNumber);
        options.accountId = qor::string(accountId);
        options.event = std::move(event);
        // With nothing to choose from, the rules' message is shown alone; the request still counts
        // as handled.
        if (options.options.empty())
            mAppInterface.showMessage(options.message);
        else
            mAppInterface.showCallOptions(std::move(options));
        return true;
    }

    // The last argument says whether the checker is permitted, not whether this number was found
    // to be free.
    const Call::DesiredMedia media = desiredMediaFor(event, action.text, *account, checkerEnabled);
    // The gate may run after call() has returned, when the caller's view of the account id may be
    // gone, so it captures its own copy.
    const qor::string callingAccount(accountId);
    CallHandlerAppInterface::Completion gate(
        [this, event, callingAccount, media] { return placeCall(event, callingAccount, media); });
    // False can also mean that the application now holds the gate while it asks for a permission,
    // so the call may still be placed later.
    if (!testCallOutAvailabilityForCallEvent(event, accountId, media, gate))
        return false;
    return gate();
}

bool DefaultCallHandler::placeCall(const CallEventPointer& event, const qor::string& accountId,
                                   const Call::DesiredMedia& media)
{
    // Tested again because things may have changed while a permission was awaited. The empty
    // completion leaves nothing to be resumed from here.
    if (!testCallOutAvailabilityForCallEvent(event, accountId, media, {})) {
        Logging::log("DefaultCallHandler::PlaceCallLambda: testCallOutAvailabilityForCallEvent() returned false!\n");
        return false;
    }
    // A missing or unreadable preference gives 0, which is told apart from a real limit below.
    const int32_t limit = int32_t(qor::parse_int64_or_zero(preferenceText("maxNumberOfConcurrentCalls")));
    Call::Repository* calls = mContext.getCallRepository();
    // Limit 0 means one call at a time for ordinary users and no limit for business ones. With
    // limit 3, a call is refused once three are live; with 0 and "isBusiness" off, once one is
    // live.
    if (!preferenceOn("isBusiness") || limit != 0) {
        const int32_t allowed = limit == 0 ? 1 : limit;
        if (calls && calls->liveCallCount() >= allowed) {
            mAppInterface.maxCallsReached(limit);
            Logging::log("DefaultCallHandler::PlaceCallLambda: max concurrent call limit reached!\n");
            return false;
        }
    }
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents || !agents->isReadyForOutgoingCalls(accountId)) {
        Logging::log("DefaultCallHandler::PlaceCallLambda: registrator agents not ready for outgoing call!\n");
        return false;
    }
    // Checked last, so no location subscription is started for a call that would be refused
    // anyway.
    if (waitsForLocation(*event)) {
        Logging::log("DefaultCallHandler::PlaceCallLambda: placing call with location\n");
        return locationRequiredCall(event, media);
    }
    Logging::log("DefaultCallHandler::PlaceCallLambda: placing regular call\n");
    return doCall(event, media);
}

bool DefaultCallHandler::isDialActionAvailable(const CallEventPointer&, Text accountId, Text action)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents)
        return false;
    const int32_t network = mContext.networkType();
    const auto one = [action](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (action == Text(name))
                return true;
        return false;
    };
    if (one({Action::autoMediaCall, Action::voiceCall, Action::videoCall, Action::forceOffnet})) {
        const Registrator::Account* account = agents->findAccount(accountId);
        return account && agents->isCommunicationAllowed(*account);
    }
    // The network is passed on rather than required: the agents decide whether call-through works
    // without one.
    if (one({Action::callThrough}))
        return agents->canCallThrough(accountId, network != 0);
    if (one({Action::webCallback}))
        return network != 0 && agents->hasWebCallback(accountId);
    if (one({Action::text, Action::forceOffnetText}))
        return network != 0 && agents->isMessagingAvailable(accountId);
    if (one({Action::gsmCall, Action::gsmOptions}))
        return platformHasGsm();
    // Names not listed above count as available, among them the options dialogs, "autoCall" and
    // names unknown here. The share actions and "off" are refused.
    return !one({Action::shareImage, Action::shareAudio, Action::shareVideo, Action::shareLocation, Action::off});
}

Call::DesiredMedia DefaultCallHandler::desiredMediaFor(const CallEventPointer& event, Text action,
                                                       const Registrator::Account& account, bool freeNumberCheck) const
{
    Call::DesiredMedia media;
    media.audio = true;
    const Softphone::EventHistory::RemoteUser* user = event ? event->firstRemoteUser() : nullptr;
    const bool hasSmartUri = user && user->attributes.find_entry(Text("smartUri")) != nullptr;
    // A refusal by the filter leaves audio only, even when the action is a video call.
    if (!isVideoAllowedBySmartFilter(freeNumberCheck, event ? calleeOf(*event) : qor::dialable_address(), hasSmartUri,
                                     account.id))
        return media;
    const int32_t network = mContext.networkType();
    // Network type 2 takes the Wi-Fi codec order, any other value the cellular one. An empty codec
    // list turns the automatic video off.
    const qor::string& order = network == 2 ? account.wifi.videoCodecOrder : account.cellular.videoCodecOrder;
    const bool video = account.allowVideo && !Registrator::Account::parseCodecList(order).empty();
    const Registrator::Agents* agents = mContext.getAgents();
    const Softphone::Network::Type type = mContext.getNetworkType();
    const bool incoming = video && agents && agents->shouldAutoReceiveVideo(account.id, type);
    const bool outgoing = video && agents && agents->shouldAutoSendVideo(account.id, type);
    if (action == Text(Action::videoCall)) {
        media.incomingVideo = true;
        media.outgoingVideo = true;
    } else {
        // Receiving follows the account for every action but the video call; sending also needs
        // the automatic-media action. A voice call on an account that receives and sends video
        // automatically thus gets incoming video but no outgoing video.
        media.incomingVideo = incoming;
        media.outgoingVideo = action == Text(Action::autoMediaCall) && outgoing;
    }
    return media;
}

qor::dialable_address DefaultCallHandler::calleeOf(const Softphone::EventHistory::CallEvent& event)
{
    // Without a remote user the address is empty, which call() refuses.
    const Softphone::EventHistory::RemoteUser* user = event.firstRemoteUser();
    return user ? qor::dialable_address::parse(user->genericUri) : qor::dialable_address();
}

MessageEventPointer DefaultCallHandler::messageTo(const Softphone::EventHistory::CallEvent& event, Text accountId)
{
    using namespace Softphone::EventHistory;
    const RemoteUser* user = event.firstRemoteUser();
    // The user is copied, so the message and the call event do not share one record. Without a
    // user the message goes out with an empty one.
    MessageEventPointer message(Event::create(EventType::message, user ? user->copy() : RemoteUser()));
    message->setAccount(accountId);
    message->direction = Direction::outgoing;
    return message;
}

void DefaultCallHandler::storeRewritingResult(Softphone::EventHistory::CallEvent& event,
                                              const NumberRewriting::Rewriter::Result& result) const
{
    // "norec" only keeps this result from requesting a recording; a request already on the event
    // stays.
    if (!preferenceOn("norec") && result.recordCall)
        event.attributes.setText("autoCallRecording", "1");
    // An empty policy leaves an earlier one in place.
    if (!result.locationPolicy.empty())
        event.attributes.setText("locationPolicy", result.locationPolicy);
    Softphone::EventHistory::CallEvent::addCustomHeaders(event, result.headers);
}

void DefaultCallHandler::applyDialActionRewriting(const NumberRewriting::Rewriter& rules,
                                                  Softphone::EventHistory::CallEvent& event, Action::Id& action,
                                                  CustomOptionsData& extra) const
{
    const NumberRewriting::Rewriter::Result result =
        rules.rewrite(calleeOf(event).text(), mContext.getNumberRewritingContext());
    storeRewritingResult(event, result);
    action = named(result.dialAction.empty() ? Text(Action::off) : Text(result.dialAction));
    // The rewritten number is stored beside the generic address, which calleeOf() goes on reading.
    event.attributes.setText("dialActionRewrittenTransportUri", result.number);
    extra.options = childText(result.dialActionElement, "options");
    extra.message = childText(result.dialActionElement, "message");
}

bool DefaultCallHandler::doCall(CallEventPointer event, const Call::DesiredMedia& media)
{
    Registrator::Agents* agents = mContext.getAgents();
    Call::Repository* calls = mContext.getCallRepository();
    // Missing agents, repository or event end the same way as a call the agents would not make:
    // false, with the active group and the location subscription untouched.
    qor::auto_ptr<Call::Base> made = agents && calls && event ? agents->makeCall(event, media) : nullptr;
    if (!made)
        return false;
    const CallEventPointer added = calls->add(std::move(made));
    // The group is known only after the repository has taken the call; if it returns no event, the
    // active group becomes empty.
    setActiveGroup(added ? calls->groupIdOf(*added) : qor::string());
    // An event without a policy subscribes too; only "none" opts out. The subscription is keyed by
    // the handler, not by the event, and feeds updateLocationHeader().
    if (locationPolicy(*event) != Text("none")) {
        const int64_t interval = qor::parse_int64_or_zero(preferenceText("locationPolicyIntervalSeconds"));
        mContext.getLocationEngine().subscribeForLocationChanges(
            this, {interval, Softphone::LocationEngine::Listener(this, &DefaultCallHandler::updateLocationHeader)});
    }
    return true;
}

bool DefaultCallHandlerPlatform::doCall(CallEventPointer event, const Call::DesiredMedia& media)
{
    Call::Repository* calls = mContext.getCallRepository();
    // An event already in the repository counts as placed. The base gets a copy of the pointer,
    // because the event is still needed for the notice below.
    const bool placed = event && calls && calls->find(*event) ? true : DefaultCallHandler::doCall(event, media);
    appInterface()->callPlaced(std::move(event));
    return placed;
}

bool DefaultCallHandler::startCallThrough(CallEventPointer event, Text accountId)
{
    mAppInterface.callThroughStarting();
    Registrator::Agents* agents = mContext.getAgents();
    const bool started = agents && agents->startCallThrough(accountId, std::move(event));
    // The application has already been told that call-through is starting, so a failed start must
    // be reported for it to learn that nothing follows.
    if (!started)
        mAppInterface.callThroughStatus(accountId, false, {}, {});
    return started;
}
