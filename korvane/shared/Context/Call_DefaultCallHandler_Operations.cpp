/*
 * Carries out call, callback and message requests through the objects reached from the context,
 * and passes outcomes on to the application interface. Rejecting and hanging up go through the
 * call repository, muting through the bridge controller and web callbacks through the agents. The
 * controller, the agents and the settings may be null and are tested before use. The repository is
 * used without a test, so it must exist by the time a request with an event arrives.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_integer_text.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;
}

bool DefaultCallHandler::rejectIncomingEverywhere(CallEventPointer event, bool byUser, Text reason)
{
    return event && mContext.getCallRepository()->findOrDummy(*event).rejectEverywhere(byUser, reason);
}

bool DefaultCallHandler::rejectIncomingHere(CallEventPointer event, bool byUser, Text reason)
{
    return event && mContext.getCallRepository()->findOrDummy(*event).rejectHere(byUser, reason);
}

// Only a SIP call could answer with a status of its own choosing, and the SIP call's rejection with a status is not
// built yet.
bool DefaultCallHandler::rejectIncomingWithStatus(CallEventPointer, bool, Text, Text, Text)
{
    return false;
}

bool DefaultCallHandler::hangupCall(CallEventPointer event, Text reason)
{
    if (!event)
        return false;
    // An event without a call yields a dummy rather than null, so the hangup needs no test of its
    // own, and asDummy then tells the caller whether a real call was found.
    Call::Base& found = mContext.getCallRepository()->findOrDummy(*event);
    found.hangup(reason);
    return found.asDummy() == nullptr;
}

bool DefaultCallHandler::setMicrophoneMuted(int32_t deviceKind, bool muted)
{
    // The controller logs the request and keeps the mute mask.
    Rtp::Bridge::ControllerBase* controller = mContext.getBridgeController();
    return controller && controller->setMicrophone(uint32_t(deviceKind), muted);
}

bool DefaultCallHandler::startWebCallback(CallEventPointer event, Text accountId, bool flag)
{
    // The application hears of the start first, while the event is still held here; the agents
    // take it by move afterwards. If they are missing or refuse, the negative result is sent from
    // here, and on success this method sends none.
    mAppInterface.webCallbackStarting(event, accountId, flag);
    Registrator::Agents* agents = mContext.getAgents();
    const bool started = agents && agents->startWebCallback(accountId, std::move(event));
    if (!started)
        mAppInterface.webCallbackResult(accountId, false, {});
    return started;
}

bool DefaultCallHandler::isVideoAllowedBySmartFilter(bool video, const qor::dialable_address& address, bool hasSmartUri,
                                                     Text accountId) const
{
    if (!video)
        return true;
    PreferenceKeys::Settings* settings = mContext.getSettings();
    qor::stable_string filter = settings ? settings->getValue("smartContactsVideoFilter") : qor::stable_string();
    if (filter.empty())
        filter = qor::stable_string::intern("smartOnly");
    if (filter == Text("smartOnly"))
        return hasSmartUri;
    if (filter == Text("allowAll"))
        return true;
    // Any filter text other than the three known ones refuses video.
    if (filter != Text("excludeLong"))
        return false;
    if (address.kind() != qor::dialable_address::number)
        return true;
    const Registrator::Agents* agents = mContext.getAgents();
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    int32_t longest = 6;
    // The limit is set to 6 again so that nothing a failed parse may have left in it is used.
    if (!account || !qor::parse_int32(longest, account->property("minNumberLengthToIgnoreRemoteUserDomain")))
        longest = 6;
    // With the limit at 6, the number 123456 may have video and 1234567 may not; a property of 4
    // would already refuse 12345.
    return address.text().size() <= longest;
}

void DefaultCallHandler::callThroughResult(const qor::string& accountId, bool succeeded, const qor::string& text)
{
    mAppInterface.webCallbackResult(accountId, succeeded, text);
}

bool DefaultCallHandler::remoteParty(CallEventPointer event, bool flag, const qor::string& text)
{
    // A null event is still reported, with an empty account and an empty name.
    const Softphone::EventHistory::RemoteUser* user = event ? event->firstRemoteUser() : nullptr;
    mAppInterface.callThroughStatus(event ? Text(event->accountId) : Text(), flag, text,
                                    user ? Text(user->displayName) : Text());
    return false;
}

bool DefaultCallHandler::callEventQuery(CallEventPointer, const qor::string&)
{
    return false;
}

void DefaultCallHandler::messageSent(Softphone::Messaging::OutgoingTransport::Base* transport,
                                     MessageEventPointer event, bool sent)
{
    mAppInterface.messageSent(transport, event, sent);
    // The callback is optional and comes last, because the event is moved into it.
    if (messageResult)
        messageResult(transport, std::move(event), sent);
}
