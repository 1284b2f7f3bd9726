#include "protocols/qor_pidf.h"

#include "core/qor_default_comparator.h"

#include <utility>

namespace qor::pidf
{
namespace
{
struct name_row
{
    int32_t value;
    array_const_ref<char> name;
};

constexpr array_const_ref<char> unknown_name = "rpid:unknown";

constexpr name_row activity_rows[] = {
    {0, "rpid:appointment"},  {1, "rpid:away"},
    {2, "rpid:breakfast"},    {3, "rpid:busy"},
    {4, "rpid:dinner"},       {5, "rpid:holiday"},
    {6, "rpid:in-transit"},   {7, "rpid:looking-for-work"},
    {8, "rpid:lunch"},        {9, "rpid:meal"},
    {10, "rpid:meeting"},     {11, "rpid:on-the-phone"},
    {12, "rpid:performance"}, {13, "rpid:permanent-absence"},
    {14, "rpid:playing"},     {15, "rpid:presentation"},
    {16, "rpid:shopping"},    {17, "rpid:sleeping"},
    {18, "rpid:spectator"},   {19, "rpid:steering"},
    {20, "rpid:travel"},      {21, "rpid:tv"},
    {22, "rpid:unknown"},     {23, "rpid:vacation"},
    {24, "rpid:working"},     {25, "rpid:worship"},
};

// No row for 59, "rpid:unknown".
constexpr name_row mood_rows[] = {
    {0, "rpid:afraid"},       {1, "rpid:amazed"},      {2, "rpid:angry"},        {3, "rpid:annoyed"},
    {4, "rpid:anxious"},      {5, "rpid:ashamed"},     {6, "rpid:bored"},        {7, "rpid:brave"},
    {8, "rpid:calm"},         {9, "rpid:cold"},        {10, "rpid:confused"},    {11, "rpid:contented"},
    {12, "rpid:cranky"},      {13, "rpid:curious"},    {14, "rpid:depressed"},   {15, "rpid:disappointed"},
    {16, "rpid:disgusted"},   {17, "rpid:distracted"}, {18, "rpid:embarrassed"}, {19, "rpid:excited"},
    {20, "rpid:flirtatious"}, {21, "rpid:frustrated"}, {22, "rpid:grumpy"},      {23, "rpid:guilty"},
    {24, "rpid:happy"},       {25, "rpid:hot"},        {26, "rpid:humbled"},     {27, "rpid:humiliated"},
    {28, "rpid:hungry"},      {29, "rpid:hurt"},       {30, "rpid:impressed"},   {31, "rpid:in_awe"},
    {32, "rpid:in_love"},     {33, "rpid:indignant"},  {34, "rpid:interested"},  {35, "rpid:invincible"},
    {36, "rpid:jealous"},     {37, "rpid:lonely"},     {38, "rpid:mean"},        {39, "rpid:moody"},
    {40, "rpid:nervous"},     {41, "rpid:neutral"},    {42, "rpid:offended"},    {43, "rpid:other"},
    {44, "rpid:playful"},     {45, "rpid:proud"},      {46, "rpid:relieved"},    {47, "rpid:remorseful"},
    {48, "rpid:restless"},    {49, "rpid:sad"},        {50, "rpid:sarcastic"},   {51, "rpid:serious"},
    {52, "rpid:shocked"},     {53, "rpid:shy"},        {54, "rpid:sick"},        {55, "rpid:sleepy"},
    {56, "rpid:stressed"},    {57, "rpid:surprised"},  {58, "rpid:thirsty"},     {60, "rpid:worried"},
};

template <size_t N>
array_const_ref<char> row_name(const name_row (&rows)[N], int32_t value) noexcept
{
    for (const name_row& row : rows)
        if (row.value == value)
            return row.name;
    return unknown_name;
}

template <size_t N>
const name_row* row_of(const name_row (&rows)[N], array_const_ref<char> name) noexcept
{
    for (const name_row& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

// Seconds since 1970 of an RFC 3339 date-time, in 64 bits so that no year the text can hold overflows.
bool try_get_bound(const string& text, int64_t& seconds) noexcept
{
    time::parts parts;
    int32_t offset = 0;
    if (!time::parts::try_parse_rfc3339(text, parts, offset))
        return false;
    const int64_t days = time::days_from_civil(parts.year, parts.month, parts.day);
    seconds = days * 86'400 + (int64_t(parts.hour) * 60 + parts.minute - offset) * 60 + parts.second;
    return true;
}

template <typename T>
T& add_record(owned_list<T>& list, array_const_ref<char> id)
{
    auto_ptr<T> record(new T());
    record->id = id;
    T& added = *record;
    list.push_back(std::move(record));
    return added;
}

template <typename T>
T& find_or_add(owned_list<T>& list, array_const_ref<char> id)
{
    if (T* found = find_by_id(list, id))
        return *found;
    return add_record(list, id);
}
} // namespace

array_const_ref<char> name_of(activity value) noexcept
{
    return row_name(activity_rows, int32_t(value));
}

array_const_ref<char> name_of(mood value) noexcept
{
    return row_name(mood_rows, int32_t(value));
}

bool try_get_activity(array_const_ref<char> name, activity& out) noexcept
{
    const name_row* row = row_of(activity_rows, name);
    if (row)
        out = activity(row->value);
    return row != nullptr;
}

bool try_get_mood(array_const_ref<char> name, mood& out) noexcept
{
    const name_row* row = row_of(mood_rows, name);
    if (row)
        out = mood(row->value);
    return row != nullptr;
}

void note::swap(note& other) noexcept
{
    lang.swap(other.lang);
    text.swap(other.text);
}

void contact::swap(contact& other) noexcept
{
    priority.swap(other.priority);
    uri.swap(other.uri);
}

void retained::swap_retained(retained& other) noexcept
{
    std::swap(other_attributes, other.other_attributes);
    std::swap(other_children, other.other_children);
}

void status::swap(status& other) noexcept
{
    basic.swap(other.basic);
    swap_retained(other);
}

void status_icon::swap(status_icon& other) noexcept
{
    id.swap(other.id);
    from.swap(other.from);
    until.swap(other.until);
    uri.swap(other.uri);
    std::swap(other_attributes, other.other_attributes);
}

void rpid_values::swap(rpid_values& other) noexcept
{
    id.swap(other.id);
    from.swap(other.from);
    until.swap(other.until);
    std::swap(notes, other.notes);
    std::swap(other_attributes, other.other_attributes);
    std::swap(values, other.values);
}

void tuple::swap(tuple& other) noexcept
{
    id.swap(other.id);
    status.swap(other.status);
    std::swap(device_ids, other.device_ids);
    std::swap(servcaps_attributes, other.servcaps_attributes);
    std::swap(servcaps_children, other.servcaps_children);
    std::swap(status_icons, other.status_icons);
    contact.swap(other.contact);
    std::swap(notes, other.notes);
    timestamp.swap(other.timestamp);
    swap_retained(other);
}

void device::swap(device& other) noexcept
{
    id.swap(other.id);
    device_id.swap(other.device_id);
    std::swap(notes, other.notes);
    timestamp.swap(other.timestamp);
    swap_retained(other);
}

void person::swap(person& other) noexcept
{
    id.swap(other.id);
    std::swap(display_names, other.display_names);
    std::swap(activities, other.activities);
    std::swap(moods, other.moods);
    std::swap(status_icons, other.status_icons);
    std::swap(notes, other.notes);
    timestamp.swap(other.timestamp);
    swap_retained(other);
}

void presence::swap(presence& other) noexcept
{
    entity.swap(other.entity);
    std::swap(tuples, other.tuples);
    std::swap(persons, other.persons);
    std::swap(device_groups, other.device_groups);
    std::swap(notes, other.notes);
    swap_retained(other);
}

void rpid_values::add_activity(activity value)
{
    if (find_activity(value) == values.size())
        values.add(stable_string::intern(name_of(value)));
}

int32_t rpid_values::find_activity(activity value) const noexcept
{
    const array_const_ref<char> name = name_of(value);
    for (int32_t i = values.size(); i-- > 0;)
        if (values.slot(i) && default_comparator::equal(values[i].name, name))
            return i;
    return values.size();
}

bool rpid_values::is_effective_at(time::unix_timestamp at) const noexcept
{
    const int64_t now = at.value();
    int64_t bound = 0;
    if (try_get_bound(from, bound) && bound > now)
        return false;
    return !try_get_bound(until, bound) || bound >= now;
}

void rpid_values::collect(array_set<int32_t>& activities, array_set<string>& others) const
{
    for (int32_t i = values.size(); i-- > 0;) {
        if (!values.slot(i))
            continue;
        const xml::tree& value = values[i];
        if (value.name == array_const_ref<char>("rpid:other")) {
            if (!others.contains(value.text.view()))
                others.insert(string(value.text));
            continue;
        }
        if (const name_row* row = row_of(activity_rows, value.name))
            activities.insert(row->value);
    }
}

tuple& find_or_add_tuple(owned_list<tuple>& tuples, array_const_ref<char> id)
{
    return find_or_add(tuples, id);
}

rpid_values& find_or_add_rpid_values(owned_list<rpid_values>& list, array_const_ref<char> id)
{
    return find_or_add(list, id);
}

person& add_person(owned_list<person>& persons, array_const_ref<char> id)
{
    return add_record(persons, id);
}

void set_note(owned_list<note>& notes, array_const_ref<char> lang, array_const_ref<char> text)
{
    for (auto_ptr<note>& existing : notes)
        if (array_const_ref<char>(existing->lang) == lang) {
            existing->text = text;
            return;
        }
    auto_ptr<note> added(new note());
    added->lang = lang;
    added->text = text;
    notes.push_back(std::move(added));
}

string get_note(const owned_list<note>& notes, array_const_ref<char> lang)
{
    for (const auto_ptr<note>& existing : notes)
        if (array_const_ref<char>(existing->lang) == lang)
            return existing->text;
    return string();
}

void collect_activities(const owned_list<rpid_values>& list, time::unix_timestamp at, array_set<int32_t>& activities,
                        array_set<string>& others)
{
    for (const auto_ptr<rpid_values>& record : list)
        if (record->is_effective_at(at))
            record->collect(activities, others);
}

void set_timestamp(string& out, time::unix_timestamp at)
{
    out = at.to_parts().to_iso8601w3c_string();
}
} // namespace qor::pidf
