/*
 * Judges whether do-not-disturb holds back an incoming event, first by the switches in the current
 * engine's keys and settings, then by the schedules. Each step returns once it has an answer, so
 * the global schedule is asked only when the account's own is not in force. Both schedules are
 * given the same moment.
 */
#include "DoNotDisturb/DoNotDisturb_Decision.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"

namespace Softphone::DoNotDisturb
{
Verdict decide(const Moment& moment, const EventHistory::Event& event)
{
    Engine* engine = Engine::current();
    PreferenceKeys::Keys* keys = engine ? engine->getPreferenceKeys() : nullptr;
    if (!keys)
        return Verdict::ChecksSkipped;
    if (keys->immediateDnd.get())
        return Verdict::ImmediateDnd;
    PreferenceKeys::Settings* settings = engine->getSettings();
    const qor::xml::tree* account = settings ? settings->findAccount(event.accountId) : nullptr;
    if (account && account->children.get("immediateDnd").text == qor::array_const_ref<char>("1"))
        return Verdict::ImmediateDnd;
    if (!keys->isBusiness.get())
        return Verdict::ChecksSkipped;
    const EventHistory::RemoteUser* user = event.firstRemoteUser();
    // Without a remote user a blank party is asked about, which a window for everyone still holds
    // back.
    const EventHistory::StreamParty caller =
        user ? EventHistory::StreamParty::fromRemoteUser(*user) : EventHistory::StreamParty();
    if (account) {
        // Made without a matcher, so its entries for unknown contacts fit every caller.
        Schedule own;
        own.load(account->children.get("doNotDisturb"));
        if (own.isInForce(moment, caller))
            return Verdict::DndRules;
    }
    return engine->globalDndSchedule().isInForce(moment, caller) ? Verdict::GlobalDndRule : Verdict::ChecksPassed;
}
} // namespace Softphone::DoNotDisturb
