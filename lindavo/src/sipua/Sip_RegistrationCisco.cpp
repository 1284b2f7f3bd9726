/*
 * Keeps an account registered with one of several servers listed in order of preference. The
 * controller state drives REGISTER and unregistration, the failover state pings servers after the
 * active one to have a standby ready, and the fallback state asks servers before it for a token
 * that permits moving back. The three advance through server results and timers and consult each
 * other when they finish a step. Public requests mostly just set mDesiredState; a result handler
 * compares it with what was reached. Leaving a state clears its target index or timer, so targets
 * are set after the state change.
 */
#include "sipua/Sip_RegistrationCisco.h"

#include "core/qor_incident.h"
#include "core/qor_time_platform.h"

#include <algorithm>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;
using Result = RegistrationCisco::SipServer::RegisterResult;
using TokenResult = RegistrationCisco::SipServer::RequestTokenResult;

namespace
{
// The milliseconds left until a deadline on the process's monotonic clock: 0 when passed, at most 2^31 - 1.
int32_t millisecondsUntil(int64_t deadline) noexcept
{
    // Clamped before it is narrowed: a deadline more than about 24.8 days away gives 2147483647
    // instead of wrapping to a negative delay.
    const int64_t left = deadline - qor::time::stopwatch().elapsed_ms();
    return left <= 0 ? 0 : int32_t(std::min<int64_t>(left, 2147483647));
}

string decimal(int32_t value)
{
    string out;
    qor::format_append(out, "%{}", value);
    return out;
}
} // namespace

array_const_ref<char> RegistrationCisco::nameOf(ControllerState state) noexcept
{
    switch (state) {
    case ControllerState::Idle:
        return "Idle";
    case ControllerState::SelectingActiveServer:
        return "Selecting Active Server";
    case ControllerState::SelectingActiveServerPaused:
        return "Selecting Active Server Paused";
    case ControllerState::FailingOver:
        return "Failing Over";
    case ControllerState::FailingOverPaused:
        return "Failing Over Paused";
    case ControllerState::FallingBack:
        return "Falling Back";
    case ControllerState::Updating:
        return "Updating";
    }
    return "!!!";
}

array_const_ref<char> RegistrationCisco::nameOf(FailoverState state) noexcept
{
    switch (state) {
    case FailoverState::NoStandbyServer:
        return "No Standby Server";
    case FailoverState::SelectingStandbyServer:
        return "Selecting Standby Server";
    case FailoverState::SelectingStandbyServerPaused:
        return "Selecting Standby Server Paused";
    case FailoverState::GotStandbyServer:
        return "Got Standby Server";
    case FailoverState::VerifyingStandbyServer:
        return "Verifying Standby Server";
    }
    return "!!!";
}

array_const_ref<char> RegistrationCisco::nameOf(FallbackState state) noexcept
{
    switch (state) {
    case FallbackState::NoFallbackServer:
        return "No Fallback Server";
    case FallbackState::SelectingFallbackServer:
        return "Selecting Fallback Server";
    case FallbackState::SelectingFallbackServerPaused:
        return "Selecting Fallback Server Paused";
    case FallbackState::GotFallbackServer:
        return "Got Fallback Server";
    }
    return "!!!";
}

RegistrationCisco::RegistrationCisco(Shared& agent, Holder& holder)
    : IRegistration(agent),
      mControllerTimer(agent.dispatcher()),
      mFailoverTimer(agent.dispatcher()),
      mFallbackTimer(agent.dispatcher()),
      mRegisteredFlagSender(agent.dispatcher()),
      mStateChanged(agent.dispatcher()),
      mListener(agent),
      mHolder(&holder)
{
    constructorBody();
}

void RegistrationCisco::constructorBody()
{
    trace("Sip::RegistrationCisco::constructorBody");
    Shared& sip = agent();
    const Settings& settings = sip.settings();
    // The position in mServers is the preference: 0 is the account's own route set, followed by
    // the redundant ones in their configured order. The standby and fallback searches rely on this
    // order.
    mServers.push_back(qor::auto_ptr<SipServer>(new SipServer(sip, settings.routeSet)));
    for (const qor::xml::trees& routes : settings.optional.cisco.redundantRouteSets)
        mServers.push_back(qor::auto_ptr<SipServer>(new SipServer(sip, routes)));
    mListener.onNetworkParametersChanged = [this] { networkParametersChanged(); };
    mListener.onTransportError = [this](qor::shared_ptr<const qor::error_stack> error) {
        onTransportError(std::move(error));
    };
}

RegistrationCisco::~RegistrationCisco()
{
    trace("Sip::RegistrationCisco::~RegistrationCisco");
    // Last server first, then the timers; the agent reference goes with the base.
    while (!mServers.empty())
        mServers.pop_back();
    mRefreshHandle.reset();
}

IRegistration::State RegistrationCisco::doRealState()
{
    trace("Sip::RegistrationCisco::doRealState");
    return mRealState;
}

IRegistration::State RegistrationCisco::doPreState()
{
    trace("Sip::RegistrationCisco::doPreState");
    return mPreState;
}

// Merges the real state with what is wanted, so that internal moves between servers look simple
// from outside. A refresh of a wanted registration, Updating with Registering, reads as
// Registered. An unregistration overtaken by a new wish to register reads as Registering.
IRegistration::State RegistrationCisco::doState()
{
    trace("Sip::RegistrationCisco::doState");
    const bool wanted = mDesiredState == State::Registered;
    switch (mControllerState) {
    case ControllerState::Idle:
        return mRealState;
    case ControllerState::Updating:
        if (mRealState == State::Registering)
            return wanted ? State::Registered : State::Unregistering;
        if (mRealState == State::Unregistering)
            return wanted ? State::Registering : State::Unregistering;
        return State::Error;
    default:
        return wanted ? State::Registering : State::Unregistering;
    }
}

void RegistrationCisco::doError(qor::array<qor::error>& errors)
{
    trace("Sip::RegistrationCisco::doError");
    for (const qor::error& error : mErrors)
        errors.push_back(error);
}

array_const_ref<char> RegistrationCisco::doLastResponseCodeAndPhrase()
{
    trace("Sip::RegistrationCisco::doLastResponseCodeAndPhrase");
    return mLastResponseCodeAndPhrase;
}

const tree& RegistrationCisco::doRedirectionContact()
{
    trace("Sip::RegistrationCisco::doRedirectionContact");
    return mRedirectionContact;
}

// In milliseconds. It gives 0 unless the real state is Registered, and so also while a refresh is
// under way, when that state is Registering.
int32_t RegistrationCisco::doActualExpires()
{
    trace("Sip::RegistrationCisco::doActualExpires");
    if (mRealState != State::Registered || mActiveServer >= mServers.size())
        return 0;
    return millisecondsUntil(mServers[mActiveServer]->expiryDeadline());
}

void RegistrationCisco::doNotifyStateChanged(qor::auto_ptr<qor::message> message)
{
    trace("Sip::RegistrationCisco::doNotifyStateChanged");
    // There is one waiting message at a time: a new one replaces the one still armed.
    if (mStateChanged.waiting())
        mStateChanged.cancel();
    mStateChanged.set(std::move(message));
}

void RegistrationCisco::doCancelStateChanged()
{
    trace("Sip::RegistrationCisco::doCancelStateChanged");
    mStateChanged.cancel();
}

void RegistrationCisco::doRegisterWithServer()
{
    trace("Sip::RegistrationCisco::doRegisterWithServer");
    doRegisterWithServer(ApplicationState::Foreground);
}

// With the controller idle, this starts a REGISTER: at server 0 when there has been no active
// server, at a granted fallback server if moving is possible, otherwise at the active server
// again. While a request is under way, setting mDesiredState is enough, because the result handler
// reads it.
void RegistrationCisco::doRegisterWithServer(ApplicationState)
{
    trace("Sip::RegistrationCisco::doRegisterWithServer");
    mDesiredState = State::Registered;
    switch (mControllerState) {
    case ControllerState::Idle:
        if (mActiveServer == none) {
            setState(ControllerState::SelectingActiveServer, QOR_LOCATION);
            setDesiredActiveServer(0);
        } else if (canFallback(QOR_LOCATION)) {
            setState(ControllerState::FallingBack, QOR_LOCATION);
            switchToFallbackServer();
        } else {
            // The choice decides what a failure leads to. FailingOver goes on to the next server,
            // while Updating first looks at the standby that was found or is being sought.
            setState(mFailoverState == FailoverState::NoStandbyServer ? ControllerState::FailingOver
                                                                      : ControllerState::Updating,
                     QOR_LOCATION);
            setDesiredActiveServer(mActiveServer);
        }
        privateRegisterWithServer();
        break;
    case ControllerState::SelectingActiveServerPaused:
    case ControllerState::FailingOverPaused:
        // A new request cuts the pause short by acting as if its timer had fired; leaving the
        // paused state cancels the real timer.
        controllerStateExpired();
        break;
    default:
        break;
    }
}

void RegistrationCisco::doUnregisterFromServer(const Warning& warning)
{
    trace("Sip::RegistrationCisco::doUnregisterFromServer");
    // Kept until an unregistration has been sent and its state left, even if a REGISTER in flight
    // has to finish first.
    mWarning = warning;
    doUnregisterFromServer();
}

// Sends a request just from an idle, registered controller. Where no REGISTER is in flight, it
// settles at once. During a running REGISTER it merely records the wish, and the result handler
// then unregisters or stops.
void RegistrationCisco::doUnregisterFromServer()
{
    trace("Sip::RegistrationCisco::doUnregisterFromServer");
    mDesiredState = State::NotRegistered;
    // FailingOver with a ping under way means that the controller is waiting for the ping to
    // choose a server, so there is no REGISTER whose result could settle the matter later.
    const bool pinging = mFailoverState == FailoverState::SelectingStandbyServer ||
                         mFailoverState == FailoverState::VerifyingStandbyServer;
    if (mControllerState == ControllerState::Idle) {
        if (mRealState == State::NotRegistered || mRealState == State::Unauthorized || mRealState == State::Error) {
            setState(State::NotRegistered, QOR_LOCATION);
        } else if (mRealState == State::Registered) {
            setState(ControllerState::Updating, QOR_LOCATION);
            privateUnregisterFromServer();
        }
    } else if (mControllerState == ControllerState::SelectingActiveServerPaused ||
               mControllerState == ControllerState::FailingOverPaused ||
               (mControllerState == ControllerState::FailingOver && pinging)) {
        settleUnregistered(QOR_LOCATION);
    }
}

void RegistrationCisco::doReset(const Settings::RegistrationState&)
{
    trace("Sip::RegistrationCisco::doReset");
    privateReset();
}

void RegistrationCisco::doReset()
{
    trace("Sip::RegistrationCisco::doReset");
    privateReset();
}

const Settings::RegistrationState& RegistrationCisco::doRegistrationState()
{
    trace("Sip::RegistrationCisco::doRegistrationState");
    return agent().settings().optional.registrationState;
}

void RegistrationCisco::setState(State state, qor::location where)
{
    trace("Sip::RegistrationCisco::setState");
    if (state == mRealState)
        return;
    trace("Sip::RegistrationCisco::leavingState");
    // The warning goes with one unregistration and must not be attached to a later one.
    if (mRealState == State::Unregistering)
        mWarning = Warning();
    trace(stateName(mRealState).data());
    mPreState = mRealState;
    mRealState = state;
    trace(stateName(mRealState).data());
    enteredState(true, "Sip::RegistrationCisco::setState (Registration)", where);
}

void RegistrationCisco::setState(ControllerState state, qor::location where)
{
    trace("Sip::RegistrationCisco::setState");
    if (state == mControllerState)
        return;
    trace("Sip::RegistrationCisco::leavingState");
    // In Idle the controller timer or the refresh handle waits for the next refresh, and in the
    // paused states the timer waits for the next attempt. Leaving any of these withdraws it, so
    // that it cannot start a second REGISTER beside the new one.
    switch (mControllerState) {
    case ControllerState::Idle:
    case ControllerState::SelectingActiveServerPaused:
    case ControllerState::FailingOverPaused:
        mControllerTimer.cancel_all();
        mRefreshHandle.reset();
        break;
    default:
        // Whoever still needs the index must copy it before this change of state, as becameActive
        // does, and a new target is set after it. Set earlier, it would be wiped here.
        mDesiredActiveServer = none;
        break;
    }
    trace(nameOf(mControllerState).data());
    mControllerState = state;
    trace(nameOf(mControllerState).data());
    enteredState(true, "Sip::RegistrationCisco::setState (Controller)", where);
}

void RegistrationCisco::setState(FailoverState state, qor::location where)
{
    trace("Sip::RegistrationCisco::setState");
    if (state == mFailoverState)
        return;
    trace("Sip::RegistrationCisco::leavingState");
    switch (mFailoverState) {
    case FailoverState::SelectingStandbyServer:
    case FailoverState::VerifyingStandbyServer:
        // As with the controller, the index of the server being pinged ends with the state, so
        // gotStandbyServer copies it first and a restarted search sets it afterwards.
        mDesiredStandbyServer = none;
        break;
    case FailoverState::SelectingStandbyServerPaused:
    case FailoverState::GotStandbyServer:
        mFailoverTimer.cancel_all();
        break;
    default:
        break;
    }
    trace(nameOf(mFailoverState).data());
    mFailoverState = state;
    trace(nameOf(mFailoverState).data());
    enteredState(false, "Sip::RegistrationCisco::setState (Failover)", where);
}

void RegistrationCisco::setState(FallbackState state, qor::location where)
{
    trace("Sip::RegistrationCisco::setState");
    if (state == mFallbackState)
        return;
    trace("Sip::RegistrationCisco::leavingState");
    if (mFallbackState == FallbackState::SelectingFallbackServer)
        mDesiredFallbackServer = none;
    else if (mFallbackState == FallbackState::SelectingFallbackServerPaused)
        mFallbackTimer.cancel_all();
    trace(nameOf(mFallbackState).data());
    mFallbackState = state;
    trace(nameOf(mFallbackState).data());
    enteredState(false, "Sip::RegistrationCisco::setState (Fallback)", where);
}

void RegistrationCisco::enteredState(bool registeredFlag, const char* origin, qor::location where)
{
    mStateChanged.notify();
    trace("Sip::RegistrationCisco::enteredState");
    // Registration and controller changes can alter what doState returns; failover and fallback
    // changes cannot, so they skip the flag.
    if (registeredFlag)
        postRegisteredFlag();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, agent().correlationId()); log.entry) {
        logState(log);
        string location(where.file_name());
        qor::format_append(location, ":%{}", where.line);
        log.message(origin).attribute("Location", location);
    }
}

void RegistrationCisco::postRegisteredFlag()
{
    // doState is read when the message runs, not when it is posted. Several state changes often
    // follow each other, and a halfway point such as Updating with the real state still
    // Registered, for which doState gives Error, is not what the agent should be told.
    mRegisteredFlagSender.post(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this] { agent().setRegistered(doState() == State::Registered); })));
}

void RegistrationCisco::logState(qor::incident::hidden::log& log)
{
    log.attribute_formatted("State", "%{} * %{} * %{} * %{}", stateName(mRealState), nameOf(mControllerState),
                            nameOf(mFailoverState), nameOf(mFallbackState));
    // Each column is 10 wide plus a space, 11 in all, which matches the heading: "Active" has 6
    // letters and 5 spaces, "Standby" 7 and 4.
    log.attribute_formatted("Index Of Server", "Active     Standby    Fallback\n%{-10d} %{-10d} %{-10d}", mActiveServer,
                            mStandbyServer, mFallbackServer);
    log.attribute_formatted("Index Of Desired Server", "%{-10d} %{-10d} %{-10d}", mDesiredActiveServer,
                            mDesiredStandbyServer, mDesiredFallbackServer);
}

void RegistrationCisco::logStep(const char* origin, qor::location where)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(where, agent().correlationId()); log.entry) {
        logState(log);
        log.message(origin);
    }
}

void RegistrationCisco::logResult(const char* origin, array_const_ref<char> result, qor::location where)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(where, agent().correlationId()); log.entry) {
        logState(log);
        log.message(origin).attribute("Result", result);
    }
}

// Does not cancel what the timer already holds; that is left to the setState overloads and
// privateReset. The handler receives no context and has to look at the current state when it
// fires.
void RegistrationCisco::startTimer(qor::message::sender& timer, void (RegistrationCisco::*expired)(),
                                   int32_t milliseconds)
{
    timer.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, expired] { (this->*expired)(); })),
        milliseconds);
}

// Delays are signed while the settings are unsigned: 3000000000 becomes 2147483647 instead of a
// negative number.
int32_t RegistrationCisco::pause(uint32_t milliseconds) const noexcept
{
    return int32_t(std::min<uint32_t>(milliseconds, 2147483647u));
}

// Called by the controller timer, and directly when a pause or refresh should not be waited for.
// From Idle it needs a valid mActiveServer. After a selection pause the round starts again at
// server 0, whereas after a failover pause it starts at the last active server.
void RegistrationCisco::controllerStateExpired()
{
    trace("Sip::RegistrationCisco::controllerStateExpired");
    switch (mControllerState) {
    case ControllerState::Idle:
        setState(ControllerState::Updating, QOR_LOCATION);
        setDesiredActiveServer(mActiveServer);
        privateRegisterWithServer();
        break;
    case ControllerState::SelectingActiveServerPaused:
        setState(ControllerState::SelectingActiveServer, QOR_LOCATION);
        setDesiredActiveServer(0);
        privateRegisterWithServer();
        break;
    case ControllerState::FailingOverPaused:
        setState(ControllerState::FailingOver, QOR_LOCATION);
        setDesiredActiveServer(mActiveServer);
        privateRegisterWithServer();
        break;
    default:
        break;
    }
}

void RegistrationCisco::setDesiredActiveServer(int32_t index)
{
    trace("Sip::RegistrationCisco::setDesiredActiveServer");
    mDesiredActiveServer = index;
    // The route set is the agent's, not just this registration's: other users of
    // currentRouteSet(), such as Publication, follow to this server as soon as it is tried. The
    // index must be valid.
    agent().setCurrentRouteSet(mServers[index]->routeSet());
}

// Registers at mDesiredActiveServer, which must have been set after the latest controller change.
// The controller state at the time of the answer, not the one now, decides which handler treats
// it.
void RegistrationCisco::privateRegisterWithServer()
{
    trace("Sip::RegistrationCisco::privateRegisterWithServer");
    logStep("Sip::RegistrationCisco::privateRegisterWithServer", QOR_LOCATION);
    setState(State::Registering, QOR_LOCATION);
    SipServer& server = *mServers[mDesiredActiveServer];
    server.mRegister.onResult = [this](Result result) { registerFinished(result); };
    server.setExpires(agent().settings().optional.preferredRegistrationExpires);
    server.registerRequest();
}

void RegistrationCisco::registerFinished(Result result)
{
    trace("Sip::RegistrationCisco::registerFinished");
    logResult("Sip::RegistrationCisco::registerFinished", SipServer::resultName(result), QOR_LOCATION);
    // Read before the handlers run, because their state changes clear the index.
    if (mDesiredActiveServer < mServers.size())
        mLastResponseCodeAndPhrase = mServers[mDesiredActiveServer]->lastResponseCodeAndPhrase();
    setState(result == Result::Ok             ? State::Registered
             : result == Result::Unauthorized ? State::Unauthorized
                                              : State::Error,
             QOR_LOCATION);
    switch (mControllerState) {
    case ControllerState::SelectingActiveServer:
        registerFinishedInSelectingActiveServer(result);
        break;
    case ControllerState::FailingOver:
        registerFinishedInFailingOver(result);
        break;
    case ControllerState::FallingBack:
        registerFinishedInFallingBack(result);
        break;
    case ControllerState::Updating:
        registerFinishedInUpdating(result);
        break;
    default:
        break;
    }
}

// Returns true if the registration is still wanted. On false an unregistration has already been
// started, and the caller must return without beginning any search.
bool RegistrationCisco::becameActive(qor::location where)
{
    // Copied first, since leaving the current controller state clears the desired index.
    mActiveServer = mDesiredActiveServer;
    scheduleRefresh();
    setState(ControllerState::Idle, where);
    if (mDesiredState == State::Registered)
        return true;
    // Passing through Idle and leaving it again also withdraws the refresh that was scheduled a
    // moment ago.
    setState(ControllerState::Updating, where);
    privateUnregisterFromServer();
    return false;
}

void RegistrationCisco::settleUnregistered(qor::location where)
{
    setState(State::NotRegistered, where);
    setState(ControllerState::Idle, where);
}

int32_t RegistrationCisco::activePause(Result result) const
{
    // A time-out took its time already.
    if (result == Result::Timeout)
        return 0;
    return pause(agent().settings().optional.cisco.pauseBetweenActiveServerSelectionCyclesInMilliseconds);
}

// A refusal for credentials stops the search: no other server is tried and no timer is started.
// The controller rests in Idle until it is asked again. If registration is no longer wanted, the
// real state becomes NotRegistered instead of Unauthorized.
void RegistrationCisco::unauthorizedEnds(qor::location where)
{
    if (mDesiredState != State::Registered)
        setState(State::NotRegistered, where);
    setState(ControllerState::Idle, where);
}

// Needs a server after the active one. The callers that follow a successful REGISTER check this
// first.
void RegistrationCisco::startSelectingStandbyServer(qor::location where)
{
    setState(FailoverState::SelectingStandbyServer, where);
    mDesiredStandbyServer = mActiveServer + 1;
    pingStandbyServer();
}

// Tries the servers in order from 0 until one accepts. With three servers where 0 fails and 1
// accepts, 1 becomes active, 2 is pinged as a standby, and 0 is asked for a fallback token. When
// the last one fails too, a pause follows before the next round.
void RegistrationCisco::registerFinishedInSelectingActiveServer(Result result)
{
    trace("Sip::RegistrationCisco::registerFinishedInSelectingActiveServer");
    const int32_t count = mServers.size();
    if (result == Result::Ok) {
        if (!becameActive(QOR_LOCATION))
            return;
        if (mActiveServer + 1 < count)
            startSelectingStandbyServer(QOR_LOCATION);
        if (mActiveServer != 0)
            startSelectingFallbackServerIfPossible(QOR_LOCATION);
    } else if (result == Result::Unauthorized) {
        mActiveServer = mDesiredActiveServer;
        unauthorizedEnds(QOR_LOCATION);
    } else if (mDesiredState == State::Registered) {
        if (mDesiredActiveServer + 1 < count) {
            setDesiredActiveServer(mDesiredActiveServer + 1);
            privateRegisterWithServer();
        } else {
            setState(ControllerState::SelectingActiveServerPaused, QOR_LOCATION);
            startTimer(mControllerTimer, &RegistrationCisco::controllerStateExpired, activePause(result));
        }
    } else {
        settleUnregistered(QOR_LOCATION);
    }
}

// Tries the active server and then those after it, not those before it. With three servers and 1
// active, the order is 1, 2, a pause, then 1 again. Server 0 is reached by way of a fallback
// token.
void RegistrationCisco::registerFinishedInFailingOver(Result result)
{
    trace("Sip::RegistrationCisco::registerFinishedInFailingOver");
    const int32_t count = mServers.size();
    if (result == Result::Ok) {
        if (!becameActive(QOR_LOCATION))
            return;
        if (canFallback(QOR_LOCATION)) {
            setState(ControllerState::FallingBack, QOR_LOCATION);
            // This server has just accepted the registration, so it is removed there before
            // moving. unregisterFinished then continues at the fallback server.
            privateUnregisterFromServer();
            return;
        }
        if (mActiveServer + 1 < count)
            startSelectingStandbyServer(QOR_LOCATION);
        if (mFallbackState == FallbackState::NoFallbackServer && mActiveServer != 0)
            startSelectingFallbackServerIfPossible(QOR_LOCATION);
    } else if (result == Result::Unauthorized) {
        mActiveServer = mDesiredActiveServer;
        unauthorizedEnds(QOR_LOCATION);
    } else if (mDesiredState == State::Registered) {
        if (canFallback(QOR_LOCATION)) {
            setState(ControllerState::FallingBack, QOR_LOCATION);
            // After a failure there is no new registration to remove, so the fallback server is
            // registered with directly.
            switchToFallbackServer();
            privateRegisterWithServer();
        } else if (mDesiredActiveServer + 1 == count) {
            setState(ControllerState::FailingOverPaused, QOR_LOCATION);
            startTimer(mControllerTimer, &RegistrationCisco::controllerStateExpired, activePause(result));
        } else {
            setDesiredActiveServer(mDesiredActiveServer + 1);
            privateRegisterWithServer();
        }
    } else {
        settleUnregistered(QOR_LOCATION);
    }
}

void RegistrationCisco::registerFinishedInFallingBack(Result result)
{
    trace("Sip::RegistrationCisco::registerFinishedInFallingBack");
    const int32_t count = mServers.size();
    if (result == Result::Ok) {
        if (!becameActive(QOR_LOCATION))
            return;
        // The server after the new active one is the first standby candidate.
        if (mFailoverState == FailoverState::NoStandbyServer && mActiveServer + 1 < count)
            startSelectingStandbyServer(QOR_LOCATION);
        if (mActiveServer != 0)
            startSelectingFallbackServerIfPossible(QOR_LOCATION);
    } else if (result == Result::Unauthorized) {
        mActiveServer = mDesiredActiveServer;
        unauthorizedEnds(QOR_LOCATION);
    } else if (mDesiredState == State::Registered) {
        // The fallback server refused, so the controller returns to the still recorded active
        // server. With a standby known or being sought, Updating lets a further failure make use
        // of it; without one, FailingOver walks through the following servers.
        setState(mFailoverState != FailoverState::NoStandbyServer ? ControllerState::Updating
                                                                  : ControllerState::FailingOver,
                 QOR_LOCATION);
        setDesiredActiveServer(mActiveServer);
        privateRegisterWithServer();
    } else {
        settleUnregistered(QOR_LOCATION);
    }
}

// Handles the answer to a refresh at the active server. The active index stays the same on
// success, so the refresh is rescheduled here without becameActive. Searches that are already
// running are left alone, and missing ones are started.
void RegistrationCisco::registerFinishedInUpdating(Result result)
{
    trace("Sip::RegistrationCisco::registerFinishedInUpdating");
    const int32_t count = mServers.size();
    if (result == Result::Ok) {
        scheduleRefresh();
        setState(ControllerState::Idle, QOR_LOCATION);
        if (mDesiredState != State::Registered) {
            setState(ControllerState::Updating, QOR_LOCATION);
            privateUnregisterFromServer();
            return;
        }
        // A token may have arrived while this REGISTER was in flight. requestTokenFinished leaves
        // it in place in that case, and it is used here.
        if (canFallback(QOR_LOCATION)) {
            setState(ControllerState::FallingBack, QOR_LOCATION);
            privateUnregisterFromServer();
            return;
        }
        if (mFailoverState == FailoverState::NoStandbyServer && mActiveServer + 1 < count)
            startSelectingStandbyServer(QOR_LOCATION);
        if (mFallbackState == FallbackState::NoFallbackServer && mActiveServer != 0)
            startSelectingFallbackServerIfPossible(QOR_LOCATION);
    } else if (result == Result::Unauthorized) {
        unauthorizedEnds(QOR_LOCATION);
    } else if (mDesiredState == State::Registered) {
        if (canFallback(QOR_LOCATION)) {
            setState(ControllerState::FallingBack, QOR_LOCATION);
            switchToFallbackServer();
            privateRegisterWithServer();
            return;
        }
        setState(ControllerState::FailingOver, QOR_LOCATION);
        // With no standby at hand, the active server gets one more attempt, after which
        // FailingOver moves along the list. A standby that has been found is used at once. A pause
        // in the search is abandoned, which also cancels its timer.
        switch (mFailoverState) {
        case FailoverState::NoStandbyServer:
            setDesiredActiveServer(mActiveServer);
            privateRegisterWithServer();
            break;
        case FailoverState::SelectingStandbyServerPaused:
            setState(FailoverState::NoStandbyServer, QOR_LOCATION);
            setDesiredActiveServer(mActiveServer);
            privateRegisterWithServer();
            break;
        case FailoverState::GotStandbyServer:
            switchToStandbyServer();
            privateRegisterWithServer();
            break;
        default:
            // The ping in progress decides.
            break;
        }
    } else {
        settleUnregistered(QOR_LOCATION);
    }
}

void RegistrationCisco::scheduleRefresh()
{
    const int32_t remaining = millisecondsUntil(mServers[mActiveServer]->expiryDeadline());
    if (mHolder && mHolder->refresher) {
        // Dropped before the new schedule is made. With the assignment alone, the new one would be
        // created while the old was still pending.
        mRefreshHandle.reset();
        mRefreshHandle = mHolder->refresher->schedule(uint32_t(agent().effectiveExpires(remaining)));
    } else {
        // Shares the controller timer with the pauses. It is posted before the controller enters
        // Idle, which works because leaving a state with a request under way does not cancel this
        // timer.
        startTimer(mControllerTimer, &RegistrationCisco::controllerStateExpired,
                   agent().refreshTimeoutFromGrant(remaining));
    }
}

void RegistrationCisco::privateUnregisterFromServer()
{
    trace("Sip::RegistrationCisco::privateUnregisterFromServer");
    logStep("Sip::RegistrationCisco::privateUnregisterFromServer", QOR_LOCATION);
    setState(State::Unregistering, QOR_LOCATION);
    // Uses the active server, not the desired one: when falling back, the target is not set until
    // this unregistration has been answered.
    SipServer& server = *mServers[mActiveServer];
    server.mUnregister.onResult = [this](Result result) { unregisterFinished(result); };
    server.unregister(mWarning);
}

// Carries on whatever the result was: a failed removal at the old server does not hold up the move
// to the fallback server. In Updating, a wish to register that came in meanwhile starts a new
// REGISTER at the same server.
void RegistrationCisco::unregisterFinished(Result result)
{
    trace("Sip::RegistrationCisco::unregisterFinished");
    logResult("Sip::RegistrationCisco::unregisterFinished", SipServer::resultName(result), QOR_LOCATION);
    setState(result == Result::Ok             ? State::NotRegistered
             : result == Result::Unauthorized ? State::Unauthorized
                                              : State::Error,
             QOR_LOCATION);
    if (mControllerState == ControllerState::FallingBack) {
        trace("Sip::RegistrationCisco::unregisterFinishedIn");
        if (mDesiredState == State::Registered) {
            switchToFallbackServer();
            privateRegisterWithServer();
        } else {
            setState(ControllerState::Idle, QOR_LOCATION);
        }
    } else if (mControllerState == ControllerState::Updating) {
        trace("Sip::RegistrationCisco::unregisterFinishedIn");
        if (mDesiredState == State::Registered) {
            setDesiredActiveServer(mActiveServer);
            privateRegisterWithServer();
        } else {
            setState(ControllerState::Idle, QOR_LOCATION);
        }
    }
}

void RegistrationCisco::pingStandbyServer()
{
    trace("Sip::RegistrationCisco::pingStandbyServer");
    logStep("Sip::RegistrationCisco::pingStandbyServer", QOR_LOCATION);
    SipServer& server = *mServers[mDesiredStandbyServer];
    server.mPing.onResult = [this](Result result) { pingFinished(result); };
    server.ping();
}

void RegistrationCisco::pingFinished(Result result)
{
    trace("Sip::RegistrationCisco::pingFinished");
    logResult("Sip::RegistrationCisco::pingFinished", SipServer::resultName(result), QOR_LOCATION);
    if (mFailoverState == FailoverState::SelectingStandbyServer)
        pingFinishedInSelectingStandbyServer(result);
    else if (mFailoverState == FailoverState::VerifyingStandbyServer)
        pingFinishedInVerifyingStandbyServer(result);
}

// The index is copied before the state change clears it. The timer leads to the next verification
// round. If the controller was waiting in FailingOver, the standby is used right away, and leaving
// GotStandbyServer cancels that timer again.
void RegistrationCisco::gotStandbyServer(qor::location where)
{
    mStandbyServer = mDesiredStandbyServer;
    startTimer(mFailoverTimer, &RegistrationCisco::failoverStateExpired,
               pause(agent().settings().optional.cisco.pauseBetweenStandbyServerVerificationCyclesInMilliseconds));
    setState(FailoverState::GotStandbyServer, where);
    if (mControllerState == ControllerState::FailingOver) {
        switchToStandbyServer();
        privateRegisterWithServer();
    }
}

void RegistrationCisco::pingFinishedInSelectingStandbyServer(Result result)
{
    trace("Sip::RegistrationCisco::pingFinishedInSelectingStandbyServer");
    if (result == Result::Ok) {
        gotStandbyServer(QOR_LOCATION);
        return;
    }
    // Taken before any state change, because leaving the selecting state clears the index.
    const int32_t next = mDesiredStandbyServer + 1;
    const bool last = next == mServers.size();
    if (mControllerState == ControllerState::FailingOver) {
        // The controller is waiting, so the next server is registered with directly instead of
        // being pinged first. With three servers and 0 active, a failed ping of 1 leads to a
        // REGISTER at 2, and a failed ping of 2 to one at 0.
        setDesiredActiveServer(last ? mActiveServer : next);
        setState(FailoverState::NoStandbyServer, QOR_LOCATION);
        privateRegisterWithServer();
    } else if (!last) {
        mDesiredStandbyServer = next;
        pingStandbyServer();
    } else {
        setState(FailoverState::SelectingStandbyServerPaused, QOR_LOCATION);
        startTimer(
            mFailoverTimer, &RegistrationCisco::failoverStateExpired,
            result == Result::Timeout
                ? 0
                : pause(agent().settings().optional.cisco.pauseBetweenStandbyServerSelectionCyclesInMilliseconds));
    }
}

// Verification pings from the server after the active one up to the known standby, so that a more
// preferred server can take over the role. With 0 active and 2 as standby, 1 is pinged first. If
// it answers, it becomes the standby; if not, 2 is checked.
void RegistrationCisco::pingFinishedInVerifyingStandbyServer(Result result)
{
    trace("Sip::RegistrationCisco::pingFinishedInVerifyingStandbyServer");
    if (result == Result::Ok) {
        gotStandbyServer(QOR_LOCATION);
        return;
    }
    const int32_t i = mDesiredStandbyServer;
    const bool last = i + 1 == mServers.size();
    // The known standby itself failed, so it is given up. The search goes on behind it, or starts
    // again after the active server if it was the last.
    if (i >= mStandbyServer) {
        mStandbyServer = none;
        if (mControllerState == ControllerState::FailingOver) {
            setDesiredActiveServer(last ? mActiveServer : i + 1);
            setState(FailoverState::NoStandbyServer, QOR_LOCATION);
            privateRegisterWithServer();
        } else {
            setState(FailoverState::SelectingStandbyServer, QOR_LOCATION);
            mDesiredStandbyServer = last ? mActiveServer + 1 : i + 1;
            pingStandbyServer();
        }
    } else if (mControllerState == ControllerState::FailingOver) {
        // An earlier candidate failed, but the known standby has not been disproved, so the
        // waiting controller takes it without further pings.
        setState(FailoverState::GotStandbyServer, QOR_LOCATION);
        switchToStandbyServer();
        privateRegisterWithServer();
    } else {
        mDesiredStandbyServer = i + 1;
        pingStandbyServer();
    }
}

void RegistrationCisco::failoverStateExpired()
{
    trace("Sip::RegistrationCisco::failoverStateExpired");
    if (mFailoverState == FailoverState::SelectingStandbyServerPaused) {
        startSelectingStandbyServer(QOR_LOCATION);
    } else if (mFailoverState == FailoverState::GotStandbyServer) {
        setState(FailoverState::VerifyingStandbyServer, QOR_LOCATION);
        // Set after the state change and at the first server behind the active one, so that each
        // round looks for the most preferred standby again.
        mDesiredStandbyServer = mActiveServer + 1;
        pingStandbyServer();
    }
}

// Needs a valid mStandbyServer. The standby is used up by the move, and a new search starts once a
// registration succeeds.
void RegistrationCisco::switchToStandbyServer()
{
    trace("Sip::RegistrationCisco::switchToStandbyServer");
    setDesiredActiveServer(mStandbyServer);
    mStandbyServer = none;
    setState(FailoverState::NoStandbyServer, QOR_LOCATION);
}

void RegistrationCisco::startSelectingFallbackServerIfPossible(qor::location where)
{
    trace("Sip::RegistrationCisco::startSelectingFallbackServerIfPossible");
    // No token is requested during calls, since canFallback would refuse to use it. The check is
    // repeated after a pause. Each round begins at server 0, the most preferred one.
    if (agent().activeCallCount() == 0) {
        setState(FallbackState::SelectingFallbackServer, where);
        mDesiredFallbackServer = 0;
        requestTokenFromFallbackServer();
    } else {
        setState(FallbackState::SelectingFallbackServerPaused, where);
        startTimer(mFallbackTimer, &RegistrationCisco::fallbackStateExpired,
                   pause(agent().settings().optional.cisco.pauseBetweenFallbackServerSelectionCyclesInMilliseconds));
    }
}

// Needs no check of the state: leaving the paused state cancels this timer.
void RegistrationCisco::fallbackStateExpired()
{
    trace("Sip::RegistrationCisco::fallbackStateExpired");
    startSelectingFallbackServerIfPossible(QOR_LOCATION);
}

void RegistrationCisco::requestTokenFromFallbackServer()
{
    trace("Sip::RegistrationCisco::requestTokenFromFallbackServer");
    logStep("Sip::RegistrationCisco::requestTokenFromFallbackServer", QOR_LOCATION);
    SipServer& server = *mServers[mDesiredFallbackServer];
    server.mRequestToken.onResult = [this](TokenResult result) { requestTokenFinished(result); };
    server.requestToken();
}

void RegistrationCisco::requestTokenFinished(TokenResult result)
{
    trace("Sip::RegistrationCisco::requestTokenFinished");
    logResult("Sip::RegistrationCisco::requestTokenFinished", SipServer::resultName(result), QOR_LOCATION);
    const int32_t fallbackPause =
        pause(agent().settings().optional.cisco.pauseBetweenFallbackServerSelectionCyclesInMilliseconds);
    if (result == TokenResult::Token) {
        mFallbackServer = mDesiredFallbackServer;
        setState(FallbackState::GotFallbackServer, QOR_LOCATION);
        // A call may have begun while the token was being requested. canFallback then discards the
        // token and schedules another round. A token that arrives when registration is not wanted
        // is kept for the next request.
        if (!canFallback(QOR_LOCATION) || mDesiredState != State::Registered)
            return;
        const bool pinging = mFailoverState == FailoverState::SelectingStandbyServer ||
                             mFailoverState == FailoverState::VerifyingStandbyServer;
        // From Idle, the active server is unregistered first. While failing over without a
        // REGISTER in flight, the fallback server is registered with directly. In other controller
        // states the token stays in place, and the handlers for Updating and FailingOver pick it
        // up.
        if (mControllerState == ControllerState::Idle) {
            setState(ControllerState::FallingBack, QOR_LOCATION);
            privateUnregisterFromServer();
        } else if ((mControllerState == ControllerState::FailingOver && pinging) ||
                   mControllerState == ControllerState::FailingOverPaused) {
            setState(ControllerState::FallingBack, QOR_LOCATION);
            switchToFallbackServer();
            privateRegisterWithServer();
        }
    } else if (result == TokenResult::TryLater) {
        // Read before the state change clears the index. Server 0 gets the full wait it asked for,
        // while a less preferred one is capped by the normal pause so that server 0 is asked again
        // soon. With 60 s requested and a 10 s pause, server 0 waits 60 s and server 1 waits 10 s.
        int32_t wait = millisecondsUntil(mServers[mDesiredFallbackServer]->tokenRetryDeadline());
        if (mDesiredFallbackServer != 0)
            wait = std::min(wait, fallbackPause);
        setState(FallbackState::SelectingFallbackServerPaused, QOR_LOCATION);
        startTimer(mFallbackTimer, &RegistrationCisco::fallbackStateExpired, wait);
    } else {
        // Goes on to the next server but stops at the active one, because just the servers before
        // it are worth moving to. With 2 active, 0 and 1 are asked, then a pause follows.
        mDesiredFallbackServer += 1;
        if (mDesiredFallbackServer != mActiveServer && mDesiredFallbackServer < mServers.size() &&
            agent().activeCallCount() == 0) {
            requestTokenFromFallbackServer();
        } else {
            setState(FallbackState::SelectingFallbackServerPaused, QOR_LOCATION);
            startTimer(mFallbackTimer, &RegistrationCisco::fallbackStateExpired, fallbackPause);
        }
    }
}

// More than a query: if calls are active, a token already granted is given up and a new round is
// scheduled, so the caller must be ready to move when it returns true. Without a token it returns
// false and changes nothing.
bool RegistrationCisco::canFallback(qor::location where)
{
    trace("Sip::RegistrationCisco::canFallback");
    if (mFallbackState != FallbackState::GotFallbackServer)
        return false;
    if (agent().activeCallCount() == 0)
        return true;
    mFallbackServer = none;
    setState(FallbackState::SelectingFallbackServerPaused, where);
    startTimer(mFallbackTimer, &RegistrationCisco::fallbackStateExpired,
               pause(agent().settings().optional.cisco.pauseBetweenFallbackServerSelectionCyclesInMilliseconds));
    return false;
}

// Needs a granted fallback server. Call it after the controller's state change, which would
// otherwise clear the target set here. The token counts as used even if the following REGISTER
// fails.
void RegistrationCisco::switchToFallbackServer()
{
    trace("Sip::RegistrationCisco::switchToFallbackServer");
    setDesiredActiveServer(mFallbackServer);
    mFallbackServer = none;
    setState(FallbackState::NoFallbackServer, QOR_LOCATION);
}

// Assigns the states directly instead of through setState, so nothing is notified, logged or
// posted. For that reason timers, handle and indices are cleared here one by one. The server list
// stays, and the next registration starts at server 0.
void RegistrationCisco::privateReset()
{
    trace("Sip::RegistrationCisco::privateReset");
    agent().setRegistered(false);
    mDesiredState = mRealState = mPreState = State::NotRegistered;
    mControllerState = ControllerState::Idle;
    mFailoverState = FailoverState::NoStandbyServer;
    mFallbackState = FallbackState::NoFallbackServer;
    mActiveServer = mStandbyServer = mFallbackServer = none;
    mDesiredActiveServer = mDesiredStandbyServer = mDesiredFallbackServer = none;
    mControllerTimer.cancel_all();
    mFailoverTimer.cancel_all();
    mFallbackTimer.cancel_all();
    mStateChanged.cancel();
    for (int32_t i = mServers.size(); i-- > 0;)
        mServers[i]->reset();
    mLastResponseCodeAndPhrase.clear();
    mRefreshHandle.reset();
    mRedirectionContact = tree();
    mWarning = Warning();
    mErrors.clear();
}

void RegistrationCisco::networkParametersChanged()
{
    trace("Sip::RegistrationCisco::networkParametersChanged");
    switch (mControllerState) {
    case ControllerState::Idle:
        // Refreshes the registration at once instead of waiting for the timer, since the contact
        // known to the server may no longer be reachable.
        if (mRealState == State::Registered)
            controllerStateExpired();
        break;
    case ControllerState::SelectingActiveServerPaused:
    case ControllerState::FailingOverPaused:
        controllerStateExpired();
        break;
    default:
        if (mRealState == State::Registering) {
            // The request in flight is abandoned and repeated at the same server. Setting Error in
            // between makes the return to Registering a real change, as setState ignores an
            // unchanged state.
            mServers[mDesiredActiveServer]->reset();
            setState(State::Error, QOR_LOCATION);
            privateRegisterWithServer();
        } else if (mRealState == State::Unregistering) {
            mServers[mActiveServer]->reset();
            // The unregistration is not repeated after the change but counted as done, so the
            // controller can go on to its next step.
            unregisterFinished(Result::Ok);
        }
        break;
    }
}

void RegistrationCisco::onTransportError(qor::shared_ptr<const qor::error_stack>)
{
    trace("Sip::RegistrationCisco::onTransportError");
    // A request in flight reports its own failure through its result callback, so this reacts only
    // when none is pending. It then registers again at the active server, and a failure there
    // leads on to failover.
    if (mControllerState == ControllerState::Idle && mRealState == State::Registered)
        networkParametersChanged();
}

void RegistrationCisco::doToLoggingXml(tree& element)
{
    trace("Sip::RegistrationCisco::doToLoggingXml");
    qor::xml::attribute_map& attributes = element.attributes;
    attributes["DesiredRegistrationState"] = stateName(mDesiredState);
    attributes["RegistrationState"] = stateName(mRealState);
    attributes["RegistrationPreState"] = stateName(mPreState);
    attributes["ControllerState"] = nameOf(mControllerState);
    attributes["FailoverState"] = nameOf(mFailoverState);
    attributes["FallbackState"] = nameOf(mFallbackState);
    attributes["StateChanged"] = array_const_ref<char>(mStateChanged.waiting() ? "armed" : "not armed");
    attributes["LastResponseCodeAndPhrase"] = array_const_ref<char>(mLastResponseCodeAndPhrase);
    auto indices = [](tree& child, int32_t active, int32_t standby, int32_t fallback) {
        child.attributes["ActiveServer"] = array_const_ref<char>(decimal(active));
        child.attributes["StandbyServer"] = array_const_ref<char>(decimal(standby));
        child.attributes["FallbackServer"] = array_const_ref<char>(decimal(fallback));
    };
    indices(element["IndexOf"], mActiveServer, mStandbyServer, mFallbackServer);
    indices(element["IndexOfDesired"], mDesiredActiveServer, mDesiredStandbyServer, mDesiredFallbackServer);
    string errors;
    for (int32_t i = 0; i < mErrors.size(); ++i) {
        if (i > 0)
            errors.append("\n");
        errors.append(mErrors[i].format());
    }
    // The errors form one text, separated by newlines. The element is added even when there are
    // none, with an empty name text.
    element.children.add(stable_string::intern("Error"), stable_string::intern(errors));
    tree& history = element["ExecutionHistory"];
    for (int32_t i = 0; i < mTrace.size(); ++i) {
        const char* entry = mTrace.entry(i);
        // A null trace entry is written as an empty text, so the number of children equals the
        // number of entries.
        history.children.add(stable_string::intern("I"), stable_string::intern(entry ? entry : ""));
    }
}
} // namespace Sip
