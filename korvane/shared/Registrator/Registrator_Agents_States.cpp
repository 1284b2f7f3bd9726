// The agents collection's relay of registration states, its dead agents, its sweep and its readiness to quit.
#include "Account/Registrator_Account.h"
#include "Call/Call_Base.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithRemovalReporter.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time.h"

#include <cstring>

namespace Registrator
{
namespace
{
// The states in which an agent is at rest. sweepDeadAgents keeps a dead agent until it reaches one
// of them, so a state added here lets such agents be deleted earlier.
bool isSettled(AgentState state) noexcept
{
    return state == AgentState::NotRegistered || state == AgentState::Unauthorized || state == AgentState::Error;
}

void logAgentIncident(qor::incident::level level, const char* origin, const char* attribute, const AgentId& id)
{
    if (qor::incident::hidden::log log = qor::incident::log_at_level(level, QOR_LOCATION); log.entry) {
        log.message(origin);
        log.attribute(attribute, id);
    }
}
} // namespace

// Handles a state change of a live agent: background handling for regular agents, the one-time
// location request, and last the listeners, who are given the account's id rather than the
// agent's.
void Agents::agentRegStateChanged(const AgentId& id)
{
    logAgentIncident(qor::incident::level::debug, "agentRegStateChanged", "AgentId", id);
    AgentBase* agent = findAgent(id);
    if (!agent) {
        logAgentIncident(qor::incident::level::error, "agentRegStateChanged", "AgentId not found ", id);
        return;
    }
    // Copied up front, so that raising the listeners at the end does not read from the agent after
    // the calls in between.
    const qor::string accountId(agent->getAccount().id);
    if (std::strcmp(agent->getKind(), AgentBase::kindRegular) == 0)
        backgroundStateChanged(*agent);
    if (!mLocationPermissionAsked) {
        const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
        if (keys && keys->locationPolicy.getString() == "required") {
            // Set before the permission is looked at, so later state changes do not ask again,
            // whether it was granted, refused or could not be requested. While the policy is not
            // "required" the flag stays clear and a later change can still trigger the request.
            mLocationPermissionAsked = true;
            if (Softphone::PermissionManager* permissions = mContext->getPermissionManager();
                permissions && !permissions->isGranted(Softphone::PermissionType::location))
                permissions->request(Softphone::PermissionType::location, {});
        }
    }
    AgentBase::raise(mListeners.registrationState, accountId);
}

void Agents::deadAgentRegStateChanged(const AgentId& id)
{
    logAgentIncident(qor::incident::level::debug, "deadAgentRegStateChanged", "AgentId", id);
    // Without a live agent of the same id there is nothing to bring up to date.
    AgentBase* live = findAgent(id);
    if (!live)
        return;
    logAgentIncident(qor::incident::level::warning, "deadAgentRegStateChanged", "agent exists in mAgents - AgentId",
                     id);
    for (const qor::auto_ptr<AgentBase>& dead : mDeadAgents) {
        if (isSettled(dead->getCurrentState())) {
            live->refresh();
            return;
        }
    }
}

// Deletes dead agents that are at rest and have no report under way, then checks the live ones and
// removes push agents that are ready to go.
void Agents::sweepDeadAgents()
{
    // The index advances only when an agent is kept. Erasing moves the next agent into the same
    // position, so advancing there would skip it.
    for (int32_t i = 0; i < mDeadAgents.size();) {
        AgentBase& agent = *mDeadAgents[i];
        const AgentState state = agent.getCurrentState();
        if (!isSettled(state)) {
            Logging::log(qor::formatted("dead agent %{} is still slightly moving in %{} state\n", agent.getId(),
                                        stateName(state)));
            ++i;
            continue;
        }
        // Remembered rather than acted on at once, so that the removal report below is also
        // checked and logged in the same pass.
        bool reporting = false;
        if (const AgentWithNuvel* nuvel = agent.getAgentWithNuvel(); nuvel && nuvel->isRegisteredReportOutstanding()) {
            Logging::log(
                qor::formatted("dead agent %{} is still reporting the registrqtion state to NUVEL\n", agent.getId()));
            reporting = true;
        }
        if (const AgentWithRemovalReporter* removal = agent.getAgentWithRemovalReporter();
            removal && removal->isReporting()) {
            Logging::log(
                qor::formatted("dead agent %{} is still reporting the removal to the web service\n", agent.getId()));
            ++i;
            continue;
        }
        if (reporting) {
            ++i;
            continue;
        }
        Logging::log(qor::formatted("deleted dead agent %{}\n", agent.getId()));
        mDeadAgents.erase(i);
    }
    // Keys are collected first and removed after the loop, because removeAccount changes the
    // collection that the loop is indexing.
    qor::array<qor::string> killed;
    for (int32_t i = 0; i < mAgents.size(); ++i) {
        AgentBase& agent = *mAgents.at(i).value;
        agent.periodicCheck();
        if (std::strcmp(agent.getKind(), AgentBase::kindForPush) != 0)
            continue;
        Logging::log("Trying to kill push agent\n");
        // The cast is valid because the kind was compared just above; that test must stay in front
        // of it.
        if (static_cast<AgentForPush&>(agent).isReadyToDie()) {
            Logging::log(qor::formatted("Killed push agent %{}\n", agent.getId()));
            killed.push_back(mAgents.at(i).key);
        }
    }
    for (const qor::string& key : killed)
        removeAccount(key);
    postSweep();
}

// Counts what still stands in the way of quitting; zero means nothing does. The branches exclude
// one another, so a regular agent counts once however many reasons it has. One agent
// unregistering, one reporting a removal and three dead ones give 5. Live push agents are left
// out.
int32_t Agents::busyAgentCount()
{
    int32_t count = 0;
    for (const auto& entry : mAgents) {
        const AgentBase& agent = *entry.value;
        if (std::strcmp(agent.getKind(), AgentBase::kindRegular) != 0)
            continue;
        const AgentState state = agent.getCurrentState();
        // Relies on the declaration order of AgentState: everything from PushHandshake to
        // Unregistering is busy, and a state inserted between them would be too.
        if (state >= AgentState::PushHandshake && state <= AgentState::Unregistering) {
            Logging::log(qor::formatted("Account %{} not ready to terminate. State: %{}\n", agent.getAccount().id,
                                        stateName(state)));
            ++count;
        } else if (const AgentWithNuvel* nuvel = agent.getAgentWithNuvel();
                   nuvel && (nuvel->isRegistrarRequestOutstanding() || nuvel->isRegisteredReportOutstanding() ||
                             nuvel->reportedRegistered())) {
            Logging::log(qor::formatted("account %{} not ready to terminate, must expire from NUVEL first\n",
                                        agent.getAccount().id));
            ++count;
        } else if (const AgentWithRemovalReporter* removal = agent.getAgentWithRemovalReporter();
                   removal && removal->isReporting()) {
            ++count;
        }
    }
    if (mDeadAgents.empty())
        return count;
    Logging::log(qor::formatted("and there are %{} dead agents\n", mDeadAgents.size()));
    return count + mDeadAgents.size();
}

void Agents::callEnded(const Call::Base& call)
{
    // Calls that are still going on are ignored; the account's agent is updated once the call is
    // in a final state.
    if (Call::State::isTerminal(call.state()))
        updateAgent(call.accountId());
}

// With incoming calls off, such an account may register only while a call is live, as
// shouldRegister decides. The refresh lets its agent act on the end of the call.
void Agents::delayedCallFinished(const AgentId& accountId)
{
    AgentBase* agent = findAgent(accountId);
    if (agent && std::strcmp(agent->getKind(), AgentBase::kindRegular) == 0 &&
        agent->getAccount().requiresRegistrationForOutgoingCalls)
        agent->refresh();
}
} // namespace Registrator
