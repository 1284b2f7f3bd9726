/*
 * Gives the call code its access to preferences, tones, accounts, audio and history by forwarding
 * to the current context. The member functions look the context up anew on every call through
 * context(), so a detached environment or an absent context turns them into harmless defaults such
 * as null, empty text, zero or false. Services of the context may be missing as well and are
 * tested separately. The two free functions at the end send digits without an environment object
 * and go to the current context directly.
 */
#include "Context/Softphone_CallEnvironment.h"

#include "Account/Registrator_Account.h"
#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_DtmfDispatch.h"
#include "Call/Call_GroupBase.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Siphone.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_EventProcessor.h"
#include "EventHistory/EventHistory_Storage.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Processor.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_Agents.h"
#include "Tones/ToneGenerator_Base.h"
#include "Tones/Tone_Manager.h"
#include "Tones/Tones_Factory.h"
#include "siphone/Siphone_Shared.h"
#include "text/qor_dialable_address.h"

#include <cstring>

namespace Softphone
{
namespace
{
// Takes a null context so that callers have one pointer to test instead of two.
Rtp::Bridge::ControllerBase* bridge(Context* context)
{
    return context ? context->getBridgeController() : nullptr;
}
} // namespace

Context* CallEnvironment::context() const
{
    // Once detached, the environment acts as if there were no context, even while one still
    // exists.
    return mDetached ? nullptr : Context::current();
}

qor::stable_string CallEnvironment::preference(qor::array_const_ref<char> name)
{
    Context* context = this->context();
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    // Empty text also stands for missing settings, so a caller has to treat it as no choice made.
    return settings ? settings->getValue(name) : qor::stable_string();
}

void CallEnvironment::setPreference(qor::array_const_ref<char> name, qor::array_const_ref<char> text)
{
    Context* context = this->context();
    if (PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr)
        settings->setValue(name, text);
}

qor::string CallEnvironment::toneFile(qor::array_const_ref<char> name)
{
    Context* context = this->context();
    Tone::Manager* tones = context ? context->getToneManager() : nullptr;
    return tones ? tones->soundFile(name) : qor::string();
}

qor::auto_ptr<ToneGenerator::Base> CallEnvironment::fileTone(qor::array_const_ref<char> path, int32_t sampleRate)
{
    Context* context = this->context();
    // Without a context there is no generator, and the caller receives an empty pointer.
    if (!context)
        return {};
    qor::filesystem2::path file;
    file.parse_utf8(path);
    // Music on hold lasts as long as the hold: a file shorter than that starts again.
    return context->createToneGenerator(file, sampleRate, true);
}

void CallEnvironment::sendDtmf(Call::Group::Base& group, char digit)
{
    Context* context = this->context();
    Call::Repository* calls = context ? context->getCallRepository() : nullptr;
    // The group is identified by its first member's event, so an empty group has to be turned away
    // before front() is called.
    if (!calls || group.members().empty())
        return;
    Call::dispatchDtmf(*calls, calls->groupIdOf(*group.members().front()->event()), digit, true);
}

void CallEnvironment::playDtmf(int32_t flags, char digit, qor::array_const_ref<char> groupId)
{
    if (Rtp::Bridge::ControllerBase* controller = bridge(context()))
        controller->playDtmf(flags, digit, groupId);
}

void CallEnvironment::stopDtmfTone()
{
    if (Rtp::Bridge::ControllerBase* controller = bridge(context()))
        controller->stopDtmf();
}

const Registrator::Account* CallEnvironment::account(qor::array_const_ref<char> accountId)
{
    Context* context = this->context();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    return agents ? agents->findAccount(accountId) : nullptr;
}

// True means that the account was found, not that the property has text. For an unknown account
// out keeps its earlier value.
bool CallEnvironment::accountProperty(qor::array_const_ref<char> accountId, qor::array_const_ref<char> name,
                                      qor::string& out)
{
    const Registrator::Account* found = account(accountId);
    if (!found)
        return false;
    out = qor::string(found->property(name));
    return true;
}

qor::string CallEnvironment::pagingAudioDevice(qor::array_const_ref<char> accountId)
{
    qor::string device;
    // The result can be ignored because device starts empty and stays so for an unknown account;
    // setAudioRoute takes empty text as no change.
    accountProperty(accountId, "pagingAudioDevice", device);
    return device;
}

void CallEnvironment::setAudioRoute(qor::array_const_ref<char> device)
{
    // An account without a paging device answers its paging calls where every call plays.
    if (device.empty())
        return;
    if (Rtp::Bridge::ControllerBase* controller = bridge(context()))
        controller->setAudioDevice(device, true);
}

Recorder::Factory* CallEnvironment::recorderFactory()
{
    Context* context = this->context();
    return context ? context->getRecorderFactory() : nullptr;
}

void CallEnvironment::pushCallIdentified(qor::array_const_ref<char> pushCallId, const Call::CallEventPointer& event)
{
    Context* context = this->context();
    if (!context)
        return;
    if (const qor::shared_ptr<PushNotificationProcessor::Processor>& processor =
            context->getPushNotificationProcessor())
        processor->rememberCallEvent(qor::string(pushCallId), event);
}

::CallHandler* CallEnvironment::callHandler()
{
    Context* context = this->context();
    return context ? context->getCallHandler() : nullptr;
}

bool CallEnvironment::isApplicationActive()
{
    Context* context = this->context();
    return context && context->isActive();
}

int32_t CallEnvironment::admitIncomingCall(const Call::Base& call, qor::string& reason)
{
    Context* context = this->context();
    // Without a context the answer is 0 and the reason is left as the caller passed it.
    if (!context)
        return 0;
    Context::Admission admission = context->admitIncomingCall(call.event().get());
    reason = std::move(admission.reason);
    return int32_t(admission.decision);
}

void CallEnvironment::callChanged(Call::Base& call)
{
    Context* context = this->context();
    // The bridge controller hears of the change before the agents do, and the absence of one does
    // not keep the other from being told.
    if (Rtp::Bridge::ControllerBase* controller = bridge(context))
        controller->callStateChanged(call);
    // An ended call's agent updates its registration.
    if (Registrator::Agents* agents = context ? context->getAgents() : nullptr)
        agents->callEnded(call);
}

Rtp::Bridge::Zrtp::ICache* CallEnvironment::zrtpCache()
{
    Context* context = this->context();
    const Siphone::Shared* phones = context ? context->getPhoneEnvironment() : nullptr;
    return phones ? phones->zrtpCache() : nullptr;
}

void CallEnvironment::updateAgent(qor::array_const_ref<char> accountId)
{
    Context* context = this->context();
    // The id is copied into a string of its own for the call, so it does not depend on the
    // caller's view.
    if (Registrator::Agents* agents = context ? context->getAgents() : nullptr)
        agents->updateAgent(qor::string(accountId));
}

qor::auto_ptr<::Sip::UriParts> CallEnvironment::targetAddress(qor::array_const_ref<char> agentId,
                                                              const Softphone::EventHistory::CallEvent& target)
{
    Context* context = this->context();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    Registrator::AgentBase* agent = agents ? agents->findAgent(agentId) : nullptr;
    if (!agent)
        return {};
    // The target's first transport address is parsed once and then turned into a URI by whichever
    // kind of agent was found.
    const qor::dialable_address address = qor::dialable_address::parse(target.firstTransportUri());
    // The casts below are not checked at run time, so the kind must be compared first. strcmp
    // compares the text and not the pointers; an agent of any other kind gives an empty result.
    if (std::strcmp(agent->getKind(), Registrator::AgentBase::kindRegular) == 0)
        return static_cast<Registrator::Agent*>(agent)->targetToUri(address);
    if (std::strcmp(agent->getKind(), Registrator::AgentBase::kindForPush) == 0)
        return static_cast<Registrator::AgentForPush*>(agent)->targetToUri(address);
    return {};
}

bool CallEnvironment::networkView(qor::array_const_ref<char> accountId,
                                  const Rtp::HintAddresses::SignallingChannel& channel, Call::NetworkView& out)
{
    Context* context = this->context();
    if (!context)
        return false;
    // The view is filled in only here, so out is untouched when the function returns false.
    context->fillCallNetworkView(accountId, channel, out);
    return true;
}

void CallEnvironment::reportError(qor::array_const_ref<char> title, qor::array_const_ref<char> text)
{
    if (Context* context = this->context())
        context->showAlert(title, text);
}

void CallEnvironment::deleteEvent(const Call::CallEventPointer& event)
{
    Context* context = this->context();
    EventHistory::Storage* history = context ? context->getEventHistoryStorage() : nullptr;
    // An event never stored has no row to delete.
    if (history && event && event->eventId() != 0)
        history->deleteEvents({event->eventId()});
}

int32_t CallEnvironment::networkType()
{
    Context* context = this->context();
    // Without a context this gives 0, the value the call options treat as offline.
    return context ? context->networkType() : 0;
}

bool CallEnvironment::autoReceiveVideo(qor::array_const_ref<char> accountId)
{
    Context* context = this->context();
    const Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    // The context is used without a test of its own because agents can be non-null only if it
    // exists.
    return agents && agents->shouldAutoReceiveVideo(accountId, context->getNetworkType());
}

qor::auto_ptr<ToneGenerator::Base> CallEnvironment::ringBackTone(qor::array_const_ref<char> accountId,
                                                                 int32_t sampleRate)
{
    Context* context = this->context();
    Tones::Factory* tones = context ? context->getTonesFactory() : nullptr;
    // Without a factory the caller gets no tone and must be ready for an empty pointer.
    return tones ? tones->ringingTone(accountId, sampleRate) : qor::auto_ptr<ToneGenerator::Base>();
}

EventHistory::EventProcessor& CallEnvironment::eventProcessor()
{
    Context* context = this->context();
    EventHistory::EventProcessor* processor = context ? context->getEventProcessor() : nullptr;
    // A reference cannot be null, so the base class supplies the fallback. Its name is spelled out
    // because a plain call would come back to this function and never end.
    return processor ? *processor : Call::Environment::eventProcessor();
}

void sendDtmf(char digit, bool mark)
{
    Context* context = Context::current();
    // The active group's id is copied first, so it stays valid even if the active group changes
    // while the digit is being sent.
    if (Call::Repository* calls = context ? context->getCallRepository() : nullptr)
        sendDtmfToGroup(qor::string(calls->activeGroup()), digit, mark);
}

// An unknown context or repository drops the digit silently. The mark comes from the caller here,
// while the member function sendDtmf passes true.
void sendDtmfToGroup(qor::array_const_ref<char> groupId, char digit, bool mark)
{
    Context* context = Context::current();
    if (Call::Repository* calls = context ? context->getCallRepository() : nullptr)
        Call::dispatchDtmf(*calls, groupId, digit, mark);
}
} // namespace Softphone
