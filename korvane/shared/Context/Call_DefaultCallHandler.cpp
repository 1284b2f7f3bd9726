#include "Context/Call_DefaultCallHandler.h"

#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"

#include <cstdint>

using Call::CallEventPointer;

DefaultCallHandler::DefaultCallHandler(Softphone::Context& context, CallHandlerAppInterface& appInterface)
    : mContext(context), mAppInterface(appInterface)
{
    if (Registrator::Agents* agents = mContext.getAgents()) {
        agents->setWebCallbackDoneListener(qor::callback<void(const qor::string&, bool, const qor::string&)>(
            this, &DefaultCallHandler::callThroughResult));
        agents->addCallThroughDoneListener(
            unsigned(reinterpret_cast<uintptr_t>(this)),
            qor::callback<bool(CallEventPointer, bool, const qor::string&)>(this, &DefaultCallHandler::remoteParty));
        agents->setGsmDialListener(
            qor::callback<bool(CallEventPointer, const qor::string&)>(this, &DefaultCallHandler::callEventQuery));
        agents->setMessageSentListener(
            qor::callback<void(Softphone::Messaging::OutgoingTransport::Base*, MessageEventPointer, bool)>(
                this, &DefaultCallHandler::messageSent));
    }
    if (Call::Repository* calls = mContext.getCallRepository()) {
        calls->addChangeObserver(this, Call::Repository::ChangeObserver(this, &DefaultCallHandler::onCallsChanged));
        calls->addStateObserver(this, Call::Repository::StateObserver(this, &DefaultCallHandler::onCallStateChanged));
    }
}

// The single hooks stay: the agents go with the context that outlives the handler.
DefaultCallHandler::~DefaultCallHandler()
{
    if (Call::Repository* calls = mContext.getCallRepository()) {
        calls->removeChangeObserver(this);
        calls->removeStateObserver(this);
    }
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->removeCallThroughDoneListener(unsigned(reinterpret_cast<uintptr_t>(this)));
    mContext.getLocationEngine().unsubscribeFromLocationChanges(this);
    for (const void* owner : mLocationWaits)
        mContext.getLocationEngine().unsubscribeFromLocationChanges(owner);
}

bool DefaultCallHandler::preferenceOn(qor::array_const_ref<char> name) const
{
    return Call::Environment::isOnText(preferenceText(name));
}

// Through the key where the catalogue has one, so that a provisioned read-only value counts.
qor::stable_string DefaultCallHandler::preferenceText(qor::array_const_ref<char> name) const
{
    PreferenceKeys::Settings* settings = mContext.getSettings();
    if (!settings)
        return {};
    if (const PreferenceKeys::BasicKey* key = settings->findKey(name))
        return key->getString();
    return settings->getValue(name);
}

void DefaultCallHandler::setPreferenceText(qor::array_const_ref<char> name, qor::array_const_ref<char> text)
{
    PreferenceKeys::Settings* settings = mContext.getSettings();
    if (!settings)
        return;
    if (PreferenceKeys::BasicKey* key = settings->findKey(name))
        key->setString(text);
    else
        settings->setValue(name, text);
}

const qor::string& DefaultCallHandler::locationPolicy(const Softphone::EventHistory::CallEvent& event)
{
    return event.attributes.text("locationPolicy");
}

bool DefaultCallHandler::waitsForLocation(const Softphone::EventHistory::CallEvent& event)
{
    const qor::string& policy = locationPolicy(event);
    return policy == qor::array_const_ref<char>("required") || policy == qor::array_const_ref<char>("optionalWithWait");
}

bool DefaultCallHandler::callNumber(qor::array_const_ref<char> number, DialActionMap actions)
{
    PreferenceKeys::Settings* settings = mContext.getSettings();
    const qor::stable_string account = settings ? settings->getActiveAccountId() : qor::stable_string();
    if (account.empty())
        return false;
    return callWithDialActions(outgoingCallEvent(account, number), std::move(actions));
}

bool DefaultCallHandler::sendFile(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>)
{
    return false;
}

void DefaultCallHandler::cancelCallThrough()
{
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->cancelCallThrough();
}

void DefaultCallHandler::cancelWebCallback()
{
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->cancelWebCallback();
}

bool DefaultCallHandler::acceptIncoming(CallEventPointer event, const Call::DesiredMedia& media)
{
    if (!event)
        return false;
    if (waitsForLocation(*event))
        return answerIncomingLocationRequired(std::move(event), IncomingCallMediaOrIntent{0, media, 0});
    return mContext.getCallRepository()->acceptIncoming(event, media);
}

void DefaultCallHandler::setCallHeld(CallEventPointer event, bool held)
{
    Call::Repository* calls = event ? mContext.getCallRepository() : nullptr;
    if (calls && held)
        calls->holdCall(*event);
    else if (calls)
        calls->unholdCall(*event);
}

bool DefaultCallHandler::setActiveGroup(qor::array_const_ref<char> groupId)
{
    Call::Repository* calls = mContext.getCallRepository();
    return calls && calls->setActiveGroup(groupId);
}
