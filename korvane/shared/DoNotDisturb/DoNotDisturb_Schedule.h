// The do-not-disturb schedule: daily windows on chosen weekdays, for everyone, some contacts or unknown callers.
#pragma once

#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_array.h"
#include "core/qor_string.h"
#include "core/qor_time.h"
#include "text/qor_dialable_address.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::DoNotDisturb
{
// A point of the week as the schedule compares it. A value.
struct Moment
{
    int32_t hour = 0;
    int32_t minute = 0;
    // 0 Monday to 6 Sunday.
    int32_t weekday = 0;

    // The callers pass the local wall clock read as if UTC.
    static Moment fromTimestamp(qor::time::unix_timestamp timestamp);
};

// A contact that a window lets through or holds back. A value, part of its entry.
struct Contact
{
    qor::string name;
    qor::dialable_address phone;
    qor::string identifier;
    qor::string source;
};

// One window of the schedule: its weekdays and hours and whom it holds back. A value, kept by its schedule.
struct Entry
{
    bool enabled = true;
    // "H:MM" or "HH:MM"; the end is included.
    qor::string from;
    qor::string to;
    // Bit 0 Monday to bit 6 Sunday.
    uint32_t weekdays = 0;
    qor::array<Contact> contacts;
    qor::string comment;
    bool unknownContact = false;

    // The time test alone; a time that does not read as a clock time never passes.
    bool covers(const Moment& moment) const;
    // Whether the entry applies to the caller, time aside.
    bool matchesCaller(const EventHistory::StreamParty& caller, const EventHistory::ContactMatch& matcher) const;
};

// The do-not-disturb schedule: daily windows on chosen weekdays, for everyone, some contacts or unknown callers. Runs
// on the engine's loop thread; the engine context owns the global one, and an agent makes a passing one of its
// account's windows and the global ones.
class Schedule
{
public:
    // Without a matcher no caller is a known contact.
    explicit Schedule(EventHistory::ContactMatch matcher = {});

    // An element without children resets the schedule to the platform's offset and no entries.
    void load(const qor::xml::tree& element);
    void save(qor::xml::tree& element) const;
    // The other's entries after these; the offset stays.
    void append(const Schedule& other);

    bool isInForce(const Moment& moment, const EventHistory::StreamParty& caller) const;
    // Decided by the first enabled entry in force: true only when that one is for everyone.
    bool isInForceForEveryone(const Moment& moment) const;

    int32_t gmtOffsetInMinutes() const noexcept { return mGmtOffset; }
    const qor::array<Entry>& entries() const noexcept { return mEntries; }

private:
    EventHistory::ContactMatch mMatcher;
    int32_t mGmtOffset;
    qor::array<Entry> mEntries;
};
} // namespace Softphone::DoNotDisturb
