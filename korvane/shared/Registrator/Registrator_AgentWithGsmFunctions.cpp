#include "Registrator/Registrator_AgentWithGsmFunctions.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Storage.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_integer_text.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "text/qor_dialable_address.h"
#include "text/qor_xml_tree.h"

#include <utility>

namespace Registrator
{
namespace
{
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::CallEvent;

constexpr const char rewrittenTargetKey[] = "dialActionRewrittenTransportUri";

// The content type takes no part: a provider's agent does not depend on it.
bool sameRequest(const Softphone::WebService::Request& a, const Softphone::WebService::Request& b)
{
    Softphone::WebService::Request alike(a);
    alike.contentType = b.contentType;
    return alike == b;
}

const Attribute* attributeOf(const Softphone::EventHistory::AttributeMap& attributes, const char* key)
{
    const Softphone::EventHistory::AttributeMap::entry* found = attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? &found->value : nullptr;
}

void setText(CallEvent& event, const char* key, qor::array_const_ref<char> value)
{
    event.attributes[qor::array_const_ref<char>(key)] = Attribute{0, qor::string(value)};
    event.markModified();
}
} // namespace

AgentWithGsmFunctions::AgentWithGsmFunctions(AgentBase& agent) : mAgent(agent)
{
    mAgent.setAccountChangedListener(this,
                                     AgentBase::AccountChangedListener(this, &AgentWithGsmFunctions::onAccountChanged));
}

AgentWithGsmFunctions::~AgentWithGsmFunctions()
{
    mAgent.removeAccountChangedListener(this);
    qor::message_loop::cancel_all_for(this);
    Softphone::EventHistory::Storage* storage = mAgent.getContext().getEventHistoryStorage();
    for (CallEventRef* event : {&mWebCallbackEvent, &mCallThroughEvent}) {
        if (*event && (*event)->hasUnsavedChanges() && storage)
            storage->saveEvent(**event);
        event->reset();
    }
    mWebCallbackDone = {};
    mCallThroughDone = {};
    mCallThroughAgent.reset();
    mWebCallbackAgent.reset();
}

qor::string AgentWithGsmFunctions::getDialTarget(const CallEvent& event)
{
    if (const Attribute* rewritten = attributeOf(event.attributes, rewrittenTargetKey);
        rewritten && !rewritten->value.empty())
        return rewritten->value;
    return qor::dialable_address::parse(event.firstTransportUri()).text();
}

qor::string AgentWithGsmFunctions::getWebCallbackTarget(const CallEvent& event)
{
    if (attributeOf(event.attributes, rewrittenTargetKey))
        return getDialTarget(event);
    if (const Attribute* full =
            event.remoteUsers.empty() ? nullptr : attributeOf(event.remoteUsers[0].attributes, "fullTransportUri"))
        return full->value;
    return getDialTarget(event);
}

qor::string AgentWithGsmFunctions::numberToDial(qor::array_const_ref<char> target,
                                                const NumberRewriting::Rewriter& rewriter) const
{
    return mAgent.getAccount().rewriteTarget(rewriter, qor::dialable_address::parse(target));
}

void AgentWithGsmFunctions::endRun(bool& running, uint32_t& run, bool stale)
{
    running = false;
    ++run;
    // The provider agent that waited for the end of the run is made anew, once its completion has returned.
    if (stale)
        qor::message_loop::post_callback(qor::callback<void()>(this, &AgentWithGsmFunctions::refreshAgents), this,
                                         nullptr);
}

void AgentWithGsmFunctions::closeEvent(CallEventRef& event, int32_t result)
{
    if (!event)
        return;
    event->setCallResult(result);
    if (Softphone::EventHistory::Storage* storage = mAgent.getContext().getEventHistoryStorage())
        storage->saveEvent(*event);
    event.reset();
}

bool AgentWithGsmFunctions::startWebCallback(CallEventRef event, const NumberRewriting::Rewriter& rewriter,
                                             WebCallbackDone done)
{
    if (mWebCallbackRunning || !mWebCallbackAgent || !event)
        return false;
    mWebCallbackEvent = std::move(event);
    const qor::string number = numberToDial(getWebCallbackTarget(*mWebCallbackEvent), rewriter);
    const uint32_t run = ++mWebCallbackRun;
    mWebCallbackRunning = true;
    mWebCallbackDone = std::move(done);
    const bool started = mWebCallbackAgent->start(
        number, Softphone::WebCallback::Agent::Completion([this, run](bool ok, const qor::string& text) {
            if (run == mWebCallbackRun)
                onWebCallbackDone(ok, text);
        }),
        qor::xml::tree());
    if (!started && run == mWebCallbackRun && mWebCallbackRunning) {
        // The event stays held until the next start, without a result of ours.
        mWebCallbackRunning = false;
        mWebCallbackDone = {};
    }
    return started;
}

void AgentWithGsmFunctions::onWebCallbackDone(bool ok, const qor::string& text)
{
    if (!mWebCallbackRunning)
        return;
    endRun(mWebCallbackRunning, mWebCallbackRun, mWebCallbackStale);
    WebCallbackDone done = std::move(mWebCallbackDone);
    mWebCallbackDone = {};
    if (done)
        done(mAgent.getId(), ok, text);
    closeEvent(mWebCallbackEvent, ok ? callResultSuccess : callResultFailure);
}

void AgentWithGsmFunctions::cancelWebCallback()
{
    if (!mWebCallbackRunning)
        return;
    endRun(mWebCallbackRunning, mWebCallbackRun, mWebCallbackStale);
    if (mWebCallbackAgent)
        mWebCallbackAgent->cancel();
    mWebCallbackDone = {};
    closeEvent(mWebCallbackEvent, callResultCancelled);
}

bool AgentWithGsmFunctions::canCallThrough(bool dataNetworkUp) const
{
    return mCallThroughAgent && (dataNetworkUp || !mCallThroughAgent->needsDataNetwork());
}

bool AgentWithGsmFunctions::startCallThrough(CallEventRef event, const NumberRewriting::Rewriter& rewriter,
                                             CallThroughDone done)
{
    if (mCallThroughRunning || !mCallThroughAgent || !event)
        return false;
    mCallThroughEvent = std::move(event);
    const qor::string number = numberToDial(getDialTarget(*mCallThroughEvent), rewriter);
    setText(*mCallThroughEvent, "accountName", mAgent.getAccount().title);
    const uint32_t run = ++mCallThroughRun;
    mCallThroughRunning = true;
    mCallThroughDone = std::move(done);
    const bool started = mCallThroughAgent->callThrough(
        number, Softphone::CallThrough::Agent::Completion([this, run](bool ok, const qor::string& text) {
            if (run == mCallThroughRun)
                onCallThroughDone(ok, text);
        }),
        qor::xml::tree());
    if (!started && run == mCallThroughRun && mCallThroughRunning) {
        mCallThroughRunning = false;
        mCallThroughDone = {};
    }
    return started;
}

void AgentWithGsmFunctions::onCallThroughDone(bool ok, const qor::string& text)
{
    if (!mCallThroughRunning)
        return;
    endRun(mCallThroughRunning, mCallThroughRun, mCallThroughStale);
    bool result = false;
    CallThroughDone done = std::move(mCallThroughDone);
    mCallThroughDone = {};
    if (done) {
        const bool accepted = done(CallEventRef(mCallThroughEvent), ok, text);
        result = ok && accepted;
    }
    closeEvent(mCallThroughEvent, result ? callResultSuccess : callResultFailure);
}

void AgentWithGsmFunctions::cancelCallThrough()
{
    if (!mCallThroughRunning)
        return;
    endRun(mCallThroughRunning, mCallThroughRun, mCallThroughStale);
    if (mCallThroughAgent)
        mCallThroughAgent->cancel();
    mCallThroughDone = {};
    closeEvent(mCallThroughEvent, callResultCancelled);
}

bool AgentWithGsmFunctions::callViaGsm(CallEventRef event, const NumberRewriting::Rewriter& rewriter, Dialer dialer)
{
    if (!event)
        return false;
    const qor::string number = numberToDial(getDialTarget(*event), rewriter);
    setText(*event, "accountName", mAgent.getAccount().title);
    const bool dialled = dialer && dialer(CallEventRef(event), number);
    closeEvent(event, dialled ? callResultSuccess : callResultFailure);
    return dialled;
}

void AgentWithGsmFunctions::onAccountChanged(const Account* previous, const Account& next, bool)
{
    // The providers' kinds are chosen by the host and want a callback number.
    if (!previous || !sameRequest(previous->webCallback, next.webCallback) ||
        previous->property("host") != next.property("host") ||
        previous->property("callbackNumber") != next.property("callbackNumber"))
        mWebCallbackStale = true;
    if (!previous || !sameRequest(previous->callThrough, next.callThrough) ||
        previous->callThroughEnabled != next.callThroughEnabled ||
        previous->callThroughDialString != next.callThroughDialString ||
        previous->broadsoftCallthrough != next.broadsoftCallthrough)
        mCallThroughStale = true;
    if (mCallThroughAgent && !mCallThroughStale)
        mCallThroughAgent->updateAccount(next);
}

void AgentWithGsmFunctions::refreshAgents()
{
    // A provider agent is replaced only between runs: deleting it would lose the running one's completion.
    Softphone::Engine& context = mAgent.getContext();
    if (mWebCallbackStale && !mWebCallbackRunning) {
        mWebCallbackAgent.reset();
        mWebCallbackAgent = Softphone::WebCallback::registrations().create(context, mAgent.getAccount());
        mWebCallbackStale = false;
    }
    if (mCallThroughStale && !mCallThroughRunning) {
        mCallThroughAgent.reset();
        mCallThroughAgent = Softphone::CallThrough::registrations().create(context, mAgent.getAccount());
        mCallThroughStale = false;
    }
}
} // namespace Registrator
