/*
 * Builds an indented text listing of the calls, the groups and the morgue, and logs it. The dump
 * is composed from the containers as they stand, and an empty container gets an "empty" line, so
 * the three sections appear in every dump. Logging wraps that text as the details of one info
 * entry beside the active group's id.
 */
#include "Call/Call_Repository.h"

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

namespace Call
{
using view = qor::array_const_ref<char>;

void Repository::describeEvent(qor::string& out, const CallEventPointer& event)
{
    // The address is printed even for a null event, and it lets a reader match one event between
    // sections.
    qor::format_append(out, "%{}: ", static_cast<const void*>(event.get()));
    if (event)
        event->describe(out, {});
}

qor::string Repository::dump() const
{
    qor::string out("\tCalls:\n");
    for (const qor::auto_ptr<Base>& call : mCalls) {
        const auto group = groupIteratorOf(*call);
        const char* hold = call->holdStates().local == HoldStates::active ? "active" : "held";
        out.append("\t\t");
        describeEvent(out, call->event());
        // A call without a group prints an empty id instead of dereferencing the end iterator.
        qor::format_append(out, " in group %{} (%{}) (%{}/%{})\n", group != mGroups.end() ? view(group->first) : view(),
                           State::name(call->state()), hold, hold);
    }
    if (mCalls.empty())
        out.append("\t\tempty\n");
    out.append("\tGroups\n");
    for (const auto& [id, entry] : mGroups)
        qor::format_append(out, "\t\t%{} with %{} calls (%{})\n", id, entry.group->callCount(),
                           entry.group->isActive() ? "active" : "inactive");
    if (mGroups.empty())
        out.append("\t\tempty\n");
    out.append("\tMorgue\n");
    for (const qor::auto_ptr<Base>& call : mMorgue) {
        out.append("\t\t");
        describeEvent(out, call->event());
        qor::format_append(out, " (%{})\n", State::name(call->state()));
    }
    if (mMorgue.empty())
        out.append("\t\tempty\n");
    return out;
}

void Repository::logDump() const
{
    // The dump is built only when there is a log entry to take it.
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("CallRepository\nCALL REPOSITORY").attribute("Active group", mActiveGroup).details(dump());
}
} // namespace Call
