/*
 * Decides whether an incoming call is admitted, refused as busy or not allowed at all. The
 * account's incoming-call mode is tested first, then its call waiting, then the limit of
 * concurrent calls, so an account switched off answers notAllowed even when the limit is reached
 * too. Refusals pass through one helper that logs a line and hands the reason back; admission is
 * the default-constructed answer.
 */
#include "Account/Account_Xml.h"
#include "Call/Call_Base.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_IncomingCallsMode.h"
#include "core/qor_integer_text.h"

namespace Softphone
{
namespace
{
Context::Admission refused(Context::IncomingCallAdmission decision, const char* reason, const char* line)
{
    Logging::log(line);
    return {decision, qor::string(reason)};
}
} // namespace

Context::Admission Context::admitIncomingCall(EventHistory::Event* event)
{
    // The reference held while deciding; its release writes what the history holds older, whatever the answer.
    const EventHistory::EventPointer<EventHistory::Event> held(event);
    // A null event, one that is not a call, or a missing mSettings gets the same default answer as
    // an admitted call.
    if (!event || event->eventType() != EventHistory::EventType::call || !mSettings)
        return {};
    int32_t limit =
        int32_t(qor::parse_int64_or_zero(PreferenceKeys::keyValue(*mSettings, "maxNumberOfConcurrentCalls")));
    // Without the business switch one call at a time; with it 0 lifts the limit.
    if (limit == 0 && !PreferenceKeys::isKeyOn(*mSettings, "isBusiness"))
        limit = 1;
    const int32_t live = countLiveCalls();
    // An event whose account is not found skips the account's own rules but still meets the limit
    // below.
    if (const qor::xml::tree* element = mSettings->findAccount(event->accountId)) {
        const Account::Xml account(*element);
        // An account element without its own mode is taken as "auto", the template's default.
        const qor::stable_string own = element->children.get("icm").text;
        IncomingCallsMode mode =
            own.empty() ? IncomingCallsMode(IncomingCallsMode::automatic) : IncomingCallsMode::fromString(own);
        // An own "auto" defers to the global "icm": with the global mode off the account ends up
        // off as well.
        if (mode == IncomingCallsMode::automatic)
            mode = IncomingCallsMode::fromString(PreferenceKeys::keyValue(*mSettings, "icm"));
        if (account.getType() != Account::Type::gsm && mode == IncomingCallsMode::off)
            return refused(IncomingCallAdmission::notAllowed, "incoming calls are disabled",
                           "rejecting incoming call because incoming calls are disabled\n");
        // The text must be exactly "0" to refuse; an account without the element passes on to the
        // limit.
        if (element->children.get("callWaiting").text == "0" && live > 0)
            return refused(IncomingCallAdmission::busy, "call waiting disabled",
                           "rejecting incoming call as call waiting disabled\n");
    }
    // With a limit of 2, a call arriving while two are live is refused.
    if (limit != 0 && live >= limit)
        return refused(IncomingCallAdmission::busy, "limit of concurrent calls has been reached",
                       "rejecting incoming call because the limit of concurrent calls has been reached\n");
    return {};
}
} // namespace Softphone
