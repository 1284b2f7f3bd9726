// Presence documents (PIDF with the data-model, RPID, CIPID, capability and OMA extensions): the records,
// the reader of received trees and the writer that reveals to one watcher what its permissions allow.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "core/qor_time.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace qor::pidf
{
// Records in document order; destroying the list deletes them from the last to the first.
template <typename T>
using owned_list = array<auto_ptr<T>>;

// Every record below starts empty and keeps what the reader did not type in `other_attributes` and
// `other_children`, so that a document read and written again loses none of its extensions. Texts are held
// as the tree held them: nothing is trimmed, checked or converted. `swap` exchanges whole contents.

// What the reader left of an element, in the element's order.
struct retained
{
    xml::attribute_map other_attributes;
    xml::trees other_children;

    void swap_retained(retained& other) noexcept;
};

// A "pidf:note", "dm:note", "rpid:note" or "cipid:display-name".
struct note
{
    string lang;
    string text;

    void swap(note& other) noexcept;
};

struct contact
{
    string priority;
    // Empty counts as no contact.
    string uri;

    void swap(contact& other) noexcept;
};

struct status : retained
{
    // Normally "open" or "closed", but any text is kept.
    string basic;

    void swap(status& other) noexcept;
};

struct status_icon
{
    string id;
    string from;
    string until;
    string uri;
    xml::attribute_map other_attributes;

    void swap(status_icon& other) noexcept;
};

// The values are the positions of the names in byte-wise order; "rpid:other" is not one of them.
enum class activity : int32_t
{
    appointment,
    away,
    breakfast,
    busy,
    dinner,
    holiday,
    in_transit,
    looking_for_work,
    lunch,
    meal,
    meeting,
    on_the_phone,
    performance,
    permanent_absence,
    playing,
    presentation,
    shopping,
    sleeping,
    spectator,
    steering,
    travel,
    tv,
    unknown,
    vacation,
    working,
    worship,
};

// Likewise; `unknown` alone has no name of its own and takes the activity's "rpid:unknown".
enum class mood : int32_t
{
    afraid,
    amazed,
    angry,
    annoyed,
    anxious,
    ashamed,
    bored,
    brave,
    calm,
    cold,
    confused,
    contented,
    cranky,
    curious,
    depressed,
    disappointed,
    disgusted,
    distracted,
    embarrassed,
    excited,
    flirtatious,
    frustrated,
    grumpy,
    guilty,
    happy,
    hot,
    humbled,
    humiliated,
    hungry,
    hurt,
    impressed,
    in_awe,
    in_love,
    indignant,
    interested,
    invincible,
    jealous,
    lonely,
    mean,
    moody,
    nervous,
    neutral,
    offended,
    other,
    playful,
    proud,
    relieved,
    remorseful,
    restless,
    sad,
    sarcastic,
    serious,
    shocked,
    shy,
    sick,
    sleepy,
    stressed,
    surprised,
    thirsty,
    unknown,
    worried,
};

// The element name of a value, "rpid:unknown" for a value without one.
array_const_ref<char> name_of(activity value) noexcept;
array_const_ref<char> name_of(mood value) noexcept;
// The value of an element name, compared byte for byte; false leaves the output as it was.
bool try_get_activity(array_const_ref<char> name, activity& out) noexcept;
bool try_get_mood(array_const_ref<char> name, mood& out) noexcept;

// One "rpid:activities" or "rpid:mood".
struct rpid_values
{
    string id;
    // RFC 3339 date-times by convention; an empty or unreadable bound is no bound.
    string from;
    string until;
    owned_list<note> notes;
    xml::attribute_map other_attributes;
    // The value elements themselves, such as an empty "rpid:busy" or an "rpid:other" with free text.
    xml::trees values;

    // Appends the activity's empty element unless `find_activity` finds one.
    void add_activity(activity value);
    // The index of the last value element named after the activity, or the number of values.
    int32_t find_activity(activity value) const noexcept;
    // Both bounds inclusive. Bounds beyond the 32-bit range keep their meaning.
    bool is_effective_at(time::unix_timestamp at) const noexcept;
    // Adds the activities named by the values and the texts of their "rpid:other" elements.
    void collect(array_set<int32_t>& activities, array_set<string>& others) const;

    void swap(rpid_values& other) noexcept;
};

struct tuple : retained
{
    string id;
    pidf::status status;
    array<string> device_ids;
    xml::attribute_map servcaps_attributes;
    xml::trees servcaps_children;
    owned_list<status_icon> status_icons;
    pidf::contact contact;
    owned_list<note> notes;
    string timestamp;

    void swap(tuple& other) noexcept;
};

struct device : retained
{
    string id;
    string device_id;
    owned_list<note> notes;
    string timestamp;

    void swap(device& other) noexcept;
};

// A peer's own "op:overriding-willingness" stays among the retained children.
struct person : retained
{
    string id;
    owned_list<note> display_names;
    owned_list<rpid_values> activities;
    owned_list<rpid_values> moods;
    owned_list<status_icon> status_icons;
    owned_list<note> notes;
    string timestamp;

    void swap(person& other) noexcept;
};

// How a watcher is handled, as the presence rules name it.
enum class sub_handling : int32_t
{
    block = 0,
    confirm = 10,
    polite_block = 20,
    allow = 30,
};

// What the writer may reveal to one watcher.
struct permissions
{
    pidf::sub_handling sub_handling = pidf::sub_handling::block;
    bool provide_activities = false;
    bool provide_device_id = false;
    bool provide_mood = false;
    bool provide_status_icon = false;
    bool provide_note = false;

    friend bool operator==(const permissions&, const permissions&) = default;
};

class presence : public retained
{
public:
    string entity;
    owned_list<tuple> tuples;
    owned_list<person> persons;
    // Grouped by deviceID: each group non-empty and of one deviceID, the groups in descending deviceID order.
    owned_list<owned_list<device>> device_groups;
    owned_list<note> notes;

    // Replaces the whole document by the one in the tree, whatever prefixes it declared; on false (no tree,
    // another root, no "entity", a person without "id") the document is unchanged. The tree is consumed.
    bool read(auto_ptr<xml::tree>& source);
    // Replaces `out` by the "pidf:presence" element for the entity, with what the permissions allow.
    void write(xml::tree& out, array_const_ref<char> entity_uri, const permissions& allowed) const;

    void swap(presence& other) noexcept;
};

// The first record with exactly this id, or null.
template <typename T>
T* find_by_id(const owned_list<T>& list, array_const_ref<char> id) noexcept
{
    for (const auto_ptr<T>& record : list)
        if (array_const_ref<char>(record->id) == id)
            return record.get();
    return nullptr;
}

// The tuple with the id, appended empty with that id when there is none.
tuple& find_or_add_tuple(owned_list<tuple>& tuples, array_const_ref<char> id);
rpid_values& find_or_add_rpid_values(owned_list<rpid_values>& list, array_const_ref<char> id);
// Always appends: callers look the id up first.
person& add_person(owned_list<person>& persons, array_const_ref<char> id);

// The first note of exactly this language tag (empty matches empty) takes the text, or a new note is appended.
void set_note(owned_list<note>& notes, array_const_ref<char> lang, array_const_ref<char> text);
// The text of that note, or empty.
string get_note(const owned_list<note>& notes, array_const_ref<char> lang);

// What every record of the list that is in force at the time adds, in list order.
void collect_activities(const owned_list<rpid_values>& list, time::unix_timestamp at, array_set<int32_t>& activities,
                        array_set<string>& others);

// The UTC time in the W3C form, "1970-01-01T00:00:00.000Z" for 0.
void set_timestamp(string& out, time::unix_timestamp at);
} // namespace qor::pidf
