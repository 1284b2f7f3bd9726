/*
 * Decides whether a do-not-disturb schedule holds back a caller at a given moment, and reads and
 * writes the schedule as XML. load turns dndEntry elements into entries; isInForce then looks for
 * an enabled entry whose covers accepts the moment and whose matchesCaller accepts the caller. The
 * times are compared as minutes since midnight, so the moment must already be on the schedule's
 * clock, which localNow provides. The matcher given to the constructor matters only to entries for
 * unknown contacts.
 */
#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "DoNotDisturb/DoNotDisturb_Clock.h"

#include "core/qor_time_platform.h"
#include "net/qor_net_address.h"

#include <optional>

namespace Softphone::DoNotDisturb
{
namespace
{
using Text = qor::array_const_ref<char>;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "H:MM" or "HH:MM" as minutes since midnight.
std::optional<int32_t> minutesOf(Text text)
{
    // The colon is expected third from the end: "7:05" gives 1 and "07:05" gives 2. Shorter and
    // longer texts fall outside that range.
    const int32_t colon = text.size() - 3;
    if (colon < 1 || colon > 2 || text[colon] != ':' || !isDigit(text[colon + 1]) || !isDigit(text[colon + 2]))
        return std::nullopt;
    int32_t hour = 0;
    for (int32_t i = 0; i < colon; ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        hour = hour * 10 + (text[i] - '0');
    }
    const int32_t minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
    // "24:00" is refused; a window up to midnight ends at "23:59".
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return hour * 60 + minute;
}

bool endsWith(Text text, Text suffix)
{
    return text.size() >= suffix.size() && text.slice(text.size() - suffix.size()) == suffix;
}

bool startsWith(Text text, Text prefix)
{
    return text.size() >= prefix.size() && text.slice(0, prefix.size()) == prefix;
}

Text childText(const qor::xml::tree& element, Text name)
{
    return element.children.get(name).text;
}

qor::xml::tree& addChild(qor::xml::tree& element, Text name, Text text)
{
    return element.children.add(qor::stable_string::intern(name), qor::stable_string::intern(text));
}

Entry entryOf(const qor::xml::tree& element)
{
    Entry entry;
    const Text enabled = childText(element, "enabled");
    // An empty "enabled" counts as on, while an empty "unknownContact" counts as off.
    entry.enabled = enabled.empty() || enabled == "1";
    entry.unknownContact = childText(element, "unknownContact") == "1";
    entry.from = childText(element, "from");
    entry.to = childText(element, "to");
    uint32_t weekdays = 0;
    // A text that does not parse leaves no weekday set, so covers never passes for the entry.
    entry.weekdays = qor::network::parse_uint32(childText(element, "weekdays"), weekdays) ? weekdays : 0;
    for (const qor::xml::tree& info : element.children.get("contacts").children)
        entry.contacts.push_back({qor::string(info.attributes.get("name").value),
                                  qor::dialable_address::parse(info.attributes.get("phone").value),
                                  qor::string(info.attributes.get("identifier").value),
                                  qor::string(info.attributes.get("source").value)});
    entry.comment = childText(element, "comment");
    return entry;
}

// Two blank identities compare equal, so matchesCaller makes sure the caller's contactId is filled
// before it relies on this.
bool sameContact(const Contact& contact, const EventHistory::StreamParty& caller)
{
    return Text(contact.identifier) == Text(caller.contactId) && Text(contact.source) == Text(caller.contactSource);
}
} // namespace

Moment Moment::fromTimestamp(qor::time::unix_timestamp timestamp)
{
    const qor::time::parts parts = timestamp.to_parts();
    return {parts.hour, parts.minute, qor::time::day_of_week(parts)};
}

bool Entry::covers(const Moment& moment) const
{
    const std::optional<int32_t> start = minutesOf(from);
    const std::optional<int32_t> end = minutesOf(to);
    // Equal times make an empty window, not a whole day. The weekday check keeps the shift below
    // within the seven day bits.
    if (!start || !end || *start == *end || moment.weekday < 0 || moment.weekday > 6)
        return false;
    const int32_t now = moment.hour * 60 + moment.minute;
    const auto dayIsSet = [this](int32_t day) { return (weekdays >> day & 1) != 0; };
    if (*start < *end)
        return *start <= now && now <= *end && dayIsSet(moment.weekday);
    // Across midnight the morning part belongs to the day before as well.
    if (now >= *start)
        return dayIsSet(moment.weekday);
    // For 22:00 to 06:00 with only Monday set, Tuesday 05:00 is covered: 300 <= 360, and (1 + 6) %
    // 7 gives 0, Monday. Monday 05:00 passes too, by its own bit.
    if (now <= *end)
        return dayIsSet(moment.weekday) || dayIsSet((moment.weekday + 6) % 7);
    return false;
}

bool Entry::matchesCaller(const EventHistory::StreamParty& caller, const EventHistory::ContactMatch& matcher) const
{
    if (!enabled)
        return false;
    if (unknownContact) {
        // The matcher works on a copy, so the caller's party stays as it was. Without a matcher
        // the "nx:" is put in here, and the test below then passes for every caller.
        EventHistory::StreamParty copy = caller;
        if (matcher)
            matcher(copy, {});
        else
            copy.genericUri = qor::string("nx:").append(caller.currentTransportUri);
        if (startsWith(copy.genericUri, "nx:"))
            return true;
    }
    // An empty list means everyone, unless the entry is for unknown contacts, which the block
    // above has dealt with.
    if (contacts.empty())
        return !unknownContact;
    qor::string number = qor::dialable_address::parse(caller.currentTransportUri).text();
    // The last six characters let different spellings of a number meet: +41791234567 and
    // 0791234567 both end in 234567.
    if (number.size() > 6)
        number = qor::string(Text(number).slice(number.size() - 6));
    for (const Contact& contact : contacts) {
        if (contact.phone.kind() != qor::dialable_address::empty) {
            // Two filled but different identities rule the contact out, even when the numbers
            // agree.
            if (!contact.identifier.empty() && !caller.contactId.empty() && !sameContact(contact, caller))
                continue;
            if (contact.phone.text().size() < number.size())
                continue;
            if (number.empty() || endsWith(contact.phone.text(), number))
                return true;
        } else if (!caller.contactId.empty() && sameContact(contact, caller)) {
            return true;
        }
    }
    return false;
}

Schedule::Schedule(EventHistory::ContactMatch matcher)
    : mMatcher(std::move(matcher)), mGmtOffset(qor::time::local_zone_offset_minutes())
{
}

void Schedule::load(const qor::xml::tree& element)
{
    mEntries.clear();
    if (element.children.empty()) {
        mGmtOffset = qor::time::local_zone_offset_minutes();
        return;
    }
    const int32_t index = element.attributes.find_index("gmtOffsetInMinutes");
    // An index equal to the size means the attribute is missing; the offset then stays what it was
    // before the load.
    if (index < element.attributes.size())
        qor::xml::try_get_value(element.attributes.at(index), mGmtOffset);
    for (const qor::xml::tree& child : element.children)
        if (child.name.view() == "dndEntry")
            mEntries.push_back(entryOf(child));
}

// Entries are added to the children the element already has, so pass one without old dndEntry
// elements. A schedule without entries adds no child, and load then takes the platform's offset in
// place of the saved one.
void Schedule::save(qor::xml::tree& element) const
{
    element.attributes["gmtOffsetInMinutes"].assign(mGmtOffset);
    for (const Entry& entry : mEntries) {
        qor::xml::tree& out = element.children.add(qor::stable_string::intern("dndEntry"));
        addChild(out, "enabled", entry.enabled ? "1" : "0");
        addChild(out, "unknownContact", entry.unknownContact ? "1" : "0");
        addChild(out, "from", entry.from);
        addChild(out, "to", entry.to);
        addChild(out, "weekdays", "").text.assign(entry.weekdays);
        qor::xml::tree& contacts = addChild(out, "contacts", "");
        for (const Contact& contact : entry.contacts) {
            qor::xml::tree& info = contacts.children.add(qor::stable_string::intern("contactInfo"));
            info.attributes["name"] = Text(contact.name);
            // Only the address's text is kept; entryOf parses it again.
            info.attributes["phone"] = Text(contact.phone.text());
            info.attributes["identifier"] = Text(contact.identifier);
            info.attributes["source"] = Text(contact.source);
        }
        addChild(out, "comment", entry.comment);
    }
}

// The entries taken over are judged by this schedule's matcher from then on. The other must be a
// different schedule, since the loop grows mEntries while it walks the other's.
void Schedule::append(const Schedule& other)
{
    for (const Entry& entry : other.mEntries)
        mEntries.push_back(entry);
}

bool Schedule::isInForce(const Moment& moment, const EventHistory::StreamParty& caller) const
{
    for (const Entry& entry : mEntries)
        if (entry.enabled && entry.covers(moment) && entry.matchesCaller(caller, mMatcher))
            return true;
    return false;
}

Moment localNow(const Schedule& schedule)
{
    // An offset of 120 adds 7200 seconds, so the sum read as UTC shows a clock two hours ahead.
    const int64_t local = qor::time::unix_seconds_now() + int64_t(schedule.gmtOffsetInMinutes()) * 60;
    return Moment::fromTimestamp(qor::time::unix_timestamp(int32_t(local)));
}

// Order counts here, unlike in isInForce: a window for some contacts hides a later one for
// everyone that covers the same moment.
bool Schedule::isInForceForEveryone(const Moment& moment) const
{
    for (const Entry& entry : mEntries)
        if (entry.enabled && entry.covers(moment))
            return entry.contacts.empty() && !entry.unknownContact;
    return false;
}
} // namespace Softphone::DoNotDisturb
