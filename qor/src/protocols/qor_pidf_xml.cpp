#include "protocols/qor_pidf.h"

#include "core/qor_default_comparator.h"
#include "core/qor_stable_string.h"

#include <algorithm>
#include <utility>

namespace qor::pidf
{
namespace
{
using xml::tree;
using xml::trees;
using name = array_const_ref<char>;

constexpr name pidf_uri = "urn:ietf:params:xml:ns:pidf";
constexpr name data_model_uri = "urn:ietf:params:xml:ns:pidf:data-model";
constexpr name rpid_uri = "urn:ietf:params:xml:ns:pidf:rpid";
constexpr name cipid_uri = "urn:ietf:params:xml:ns:pidf:cipid";
constexpr name caps_uri = "urn:ietf:params:xml:ns:pidf:caps";
constexpr name oma_uri = "urn:oma:xml:prs:pidf:oma-pres";

// Namespace URI to the prefix that the reader's names carry.
const array_map<string, string>& canonical_prefixes()
{
    static const array_map<string, string> prefixes = {
        {pidf_uri, "pidf"},   {data_model_uri, "dm"}, {rpid_uri, "rpid"},
        {cipid_uri, "cipid"}, {caps_uri, "caps"},     {oma_uri, "op"},
    };
    return prefixes;
}

bool is(const stable_string& text, name wanted) noexcept
{
    return default_comparator::equal(text, wanted);
}

// Reading. Every step takes what it interprets out of the element it was handed, so that what is left
// over can move into the record as a whole.

// The attribute's value moves into the field and leaves the map; false, with the field untouched, when absent.
bool take_attribute(xml::attribute_map& attributes, name key, string& field)
{
    const int32_t index = attributes.find_index(key);
    if (index == attributes.size())
        return false;
    field = attributes.at(index).value.view();
    attributes.erase(index);
    return true;
}

// The first child of the name, taken out of the list; null when there is none.
auto_ptr<tree> take_child(trees& children, name wanted) noexcept
{
    const int32_t index = children.find_next(wanted, -1);
    return index < 0 ? auto_ptr<tree>() : children.extract(index);
}

bool take_text(trees& children, name wanted, string& field)
{
    const auto_ptr<tree> child = take_child(children, wanted);
    if (child)
        field = child->text.view();
    return bool(child);
}

// Every child of the name, read by the rule into the target in document order. The walk goes from the
// last child to the first and stops at the first failure, which leaves the target as it was.
template <typename Item, typename Rule>
bool read_list(trees& children, name wanted, array<Item>& target, const Rule& rule)
{
    array<Item> read;
    for (int32_t i = children.size(); i-- > 0;) {
        if (!children.slot(i) || !is(children[i].name, wanted))
            continue;
        const auto_ptr<tree> element = children.extract(i);
        Item item{};
        if (!rule(*element, item))
            return false;
        read.push_back(std::move(item));
    }
    std::reverse(read.begin(), read.end());
    target = std::move(read);
    return true;
}

template <typename T, typename Rule>
bool read_records(trees& children, name wanted, owned_list<T>& target, const Rule& rule)
{
    return read_list(children, wanted, target, [&rule](tree& element, auto_ptr<T>& record) {
        record.reset(new T());
        return rule(element, *record);
    });
}

bool read_note(tree& element, note& record)
{
    take_attribute(element.attributes, "xml:lang", record.lang);
    record.text = element.text.view();
    return true;
}

bool read_notes(trees& children, name wanted, owned_list<note>& target)
{
    return read_records(children, wanted, target, read_note);
}

// The id and the period of a status icon, activities or mood.
template <typename Record>
void take_id_and_period(xml::attribute_map& attributes, Record& record)
{
    take_attribute(attributes, "id", record.id);
    take_attribute(attributes, "from", record.from);
    take_attribute(attributes, "until", record.until);
}

// What is left of the element becomes the record's own.
bool retain(tree& element, retained& record) noexcept
{
    record.other_attributes = std::move(element.attributes);
    record.other_children = std::move(element.children);
    return true;
}

bool read_status_icon(tree& element, status_icon& record)
{
    take_id_and_period(element.attributes, record);
    record.uri = element.text.view();
    record.other_attributes = std::move(element.attributes);
    return true;
}

bool read_status_icons(trees& children, owned_list<status_icon>& target)
{
    return read_records(children, "rpid:status-icon", target, read_status_icon);
}

bool read_rpid_values(tree& element, rpid_values& record)
{
    take_id_and_period(element.attributes, record);
    read_notes(element.children, "rpid:note", record.notes);
    record.other_attributes = std::move(element.attributes);
    record.values = std::move(element.children);
    return true;
}

// A tuple without "id" or status stays empty but keeps its place in the list.
bool read_tuple(tree& element, tuple& record)
{
    string id;
    const bool has_id = take_attribute(element.attributes, "id", id);
    const auto_ptr<tree> status = take_child(element.children, "pidf:status");
    if (!has_id || !status)
        return true;
    record.id.swap(id);
    take_text(status->children, "pidf:basic", record.status.basic);
    retain(*status, record.status);
    read_list(element.children, "dm:deviceID", record.device_ids, [](tree& child, string& text) {
        text = child.text.view();
        return true;
    });
    if (const auto_ptr<tree> servcaps = take_child(element.children, "caps:servcaps")) {
        record.servcaps_attributes = std::move(servcaps->attributes);
        record.servcaps_children = std::move(servcaps->children);
    }
    read_status_icons(element.children, record.status_icons);
    if (const auto_ptr<tree> contact = take_child(element.children, "pidf:contact")) {
        take_attribute(contact->attributes, "priority", record.contact.priority);
        record.contact.uri = contact->text.view();
    }
    read_notes(element.children, "pidf:note", record.notes);
    take_text(element.children, "pidf:timestamp", record.timestamp);
    return retain(element, record);
}

bool read_device(tree& element, device& record)
{
    if (!take_attribute(element.attributes, "id", record.id) ||
        !take_text(element.children, "dm:deviceID", record.device_id))
        return false;
    read_notes(element.children, "dm:note", record.notes);
    take_text(element.children, "dm:timestamp", record.timestamp);
    return retain(element, record);
}

bool read_person(tree& element, person& record)
{
    if (!take_attribute(element.attributes, "id", record.id))
        return false;
    read_notes(element.children, "cipid:display-name", record.display_names);
    read_records(element.children, "rpid:activities", record.activities, read_rpid_values);
    read_records(element.children, "rpid:mood", record.moods, read_rpid_values);
    read_status_icons(element.children, record.status_icons);
    take_text(element.children, "dm:timestamp", record.timestamp);
    read_notes(element.children, "dm:note", record.notes);
    return retain(element, record);
}

bool greater(const auto_ptr<device>& a, const auto_ptr<device>& b) noexcept
{
    return array_const_ref<char>::compare(a->device_id, b->device_id) > 0;
}

bool same_device_id(const auto_ptr<device>& a, const auto_ptr<device>& b) noexcept
{
    return array_const_ref<char>(a->device_id) == array_const_ref<char>(b->device_id);
}

// A heap sort, since which device of a group comes last after sorting decides which one is written.
void sift_down(owned_list<device>& devices, int32_t root, int32_t count) noexcept
{
    for (;;) {
        int32_t largest = root;
        const int32_t left = 2 * root + 1;
        const int32_t right = left + 1;
        if (left < count && greater(devices[left], devices[largest]))
            largest = left;
        if (right < count && greater(devices[right], devices[largest]))
            largest = right;
        if (largest == root)
            return;
        std::swap(devices[root], devices[largest]);
        root = largest;
    }
}

void heap_sort(owned_list<device>& devices) noexcept
{
    const int32_t count = devices.size();
    for (int32_t parent = count / 2; parent-- > 0;)
        sift_down(devices, parent, count);
    for (int32_t end = count; end-- > 1;) {
        std::swap(devices[0], devices[end]);
        sift_down(devices, 0, end);
    }
}

// Groups in descending deviceID order out of the ascending list, which ends up empty.
void group_devices(owned_list<device>& devices, owned_list<owned_list<device>>& groups)
{
    heap_sort(devices);
    while (!devices.empty()) {
        auto_ptr<owned_list<device>> group(new owned_list<device>());
        if (same_device_id(devices[0], devices.back())) {
            *group = std::move(devices);
        } else {
            do {
                group->push_back(std::move(devices.back()));
                devices.pop_back();
            } while (!devices.empty() && same_device_id(devices.back(), (*group)[0]));
        }
        groups.push_back(std::move(group));
    }
}

// Writing.

stable_string text_of(array_const_ref<char> text)
{
    return stable_string::intern(text);
}

void set_attribute(xml::attribute_map& attributes, name key, array_const_ref<char> value)
{
    attributes[key] = value;
}

void set_if_present(xml::attribute_map& attributes, name key, const string& value)
{
    if (!value.empty())
        set_attribute(attributes, key, value);
}

// A new child whose attributes start as a copy of a record's, so that the writer's own ones follow them.
tree& add_element(trees& parent, name element_name, const xml::attribute_map& attributes)
{
    tree& element = parent.add(text_of(element_name));
    element.attributes = attributes;
    return element;
}

void append_copies(trees& to, const trees& from)
{
    for (int32_t i = 0; i < from.size(); ++i)
        if (from.slot(i))
            to.add(from[i]);
}

class writer
{
public:
    explicit writer(const permissions& allowed) noexcept
        : m_allowed(allowed), m_allow(allowed.sub_handling == sub_handling::allow)
    {
    }

    void tuple(trees& parent, const pidf::tuple& record) const
    {
        tree& element = add_element(parent, "pidf:tuple", record.other_attributes);
        set_attribute(element.attributes, "id", record.id);

        tree& status = add_element(element.children, "pidf:status", record.status.other_attributes);
        if (!record.status.basic.empty())
            status.children.add(text_of("pidf:basic"), text_of(m_allow ? array_const_ref<char>(record.status.basic)
                                                                       : array_const_ref<char>("closed")));
        append_copies(status.children, record.status.other_children);

        if (m_allowed.provide_device_id)
            for (const string& id : record.device_ids)
                element.children.add(text_of("dm:deviceID"), text_of(id));
        if (!record.servcaps_attributes.empty() || !record.servcaps_children.empty()) {
            tree& servcaps = add_element(element.children, "caps:servcaps", record.servcaps_attributes);
            append_copies(servcaps.children, record.servcaps_children);
        }
        status_icons(element.children, record.status_icons);
        append_copies(element.children, record.other_children);
        if (!record.contact.uri.empty()) {
            tree& contact = element.children.add(text_of("pidf:contact"), text_of(record.contact.uri));
            set_if_present(contact.attributes, "priority", record.contact.priority);
        }
        notes(element.children, "pidf:note", record.notes);
        timestamp(element.children, "pidf:timestamp", record.timestamp);
    }

    void person(trees& parent, const pidf::person& record) const
    {
        tree& element = add_element(parent, "dm:person", record.other_attributes);
        set_attribute(element.attributes, "id", record.id);

        // The willingness that this system declares comes first, whatever the record holds.
        element.children.add(text_of("op:overriding-willingness")).children.add(text_of("op:basic"), text_of("open"));
        for (const auto_ptr<pidf::note>& display_name : record.display_names)
            note(element.children, "cipid:display-name", *display_name);
        if (m_allowed.provide_activities)
            for (const auto_ptr<rpid_values>& values : record.activities)
                rpid(element.children, "rpid:activities", *values);
        if (m_allowed.provide_mood)
            for (const auto_ptr<rpid_values>& values : record.moods)
                rpid(element.children, "rpid:mood", *values);
        status_icons(element.children, record.status_icons);
        append_copies(element.children, record.other_children);
        notes(element.children, "dm:note", record.notes);
        timestamp(element.children, "dm:timestamp", record.timestamp);
    }

    void device(trees& parent, const pidf::device& record) const
    {
        tree& element = add_element(parent, "dm:device", record.other_attributes);
        set_attribute(element.attributes, "id", record.id);
        append_copies(element.children, record.other_children);
        element.children.add(text_of("dm:deviceID"), text_of(record.device_id));
        notes(element.children, "dm:note", record.notes);
        timestamp(element.children, "dm:timestamp", record.timestamp);
    }

    void notes(trees& parent, name element_name, const owned_list<pidf::note>& list) const
    {
        if (m_allowed.provide_note)
            for (const auto_ptr<pidf::note>& record : list)
                note(parent, element_name, *record);
    }

private:
    static void note(trees& parent, name element_name, const pidf::note& record)
    {
        tree& element = parent.add(text_of(element_name), text_of(record.text));
        set_if_present(element.attributes, "xml:lang", record.lang);
    }

    static void timestamp(trees& parent, name element_name, const string& text)
    {
        if (!text.empty())
            parent.add(text_of(element_name), text_of(text));
    }

    void rpid(trees& parent, name element_name, const rpid_values& record) const
    {
        tree& element = add_element(parent, element_name, record.other_attributes);
        set_if_present(element.attributes, "id", record.id);
        set_if_present(element.attributes, "from", record.from);
        set_if_present(element.attributes, "until", record.until);
        notes(element.children, "rpid:note", record.notes);
        if (m_allow)
            append_copies(element.children, record.values);
        else
            element.children.add(text_of(name_of(activity::unknown)));
    }

    void status_icons(trees& parent, const owned_list<status_icon>& icons) const
    {
        if (!m_allowed.provide_status_icon)
            return;
        for (const auto_ptr<status_icon>& icon : icons) {
            if (icon->uri.empty())
                continue;
            tree& element = parent.add(text_of("rpid:status-icon"), text_of(icon->uri));
            element.attributes = icon->other_attributes;
            set_if_present(element.attributes, "id", icon->id);
            set_if_present(element.attributes, "from", icon->from);
            set_if_present(element.attributes, "until", icon->until);
        }
    }

    const permissions& m_allowed;
    const bool m_allow;
};
} // namespace

bool presence::read(auto_ptr<xml::tree>& source)
{
    const auto_ptr<tree> root = std::move(source);
    if (!root)
        return false;
    root->normalize_namespaces(canonical_prefixes());
    if (!is(root->name, "pidf:presence"))
        return false;

    presence fresh;
    retain(*root, fresh);
    if (!take_attribute(fresh.other_attributes, "entity", fresh.entity))
        return false;
    if (!read_records(fresh.other_children, "pidf:tuple", fresh.tuples, read_tuple) ||
        !read_notes(fresh.other_children, "pidf:note", fresh.notes) ||
        !read_records(fresh.other_children, "dm:person", fresh.persons, read_person))
        return false;
    // A broken device costs the document its devices, not the read.
    owned_list<device> devices;
    if (read_records(fresh.other_children, "dm:device", devices, read_device))
        group_devices(devices, fresh.device_groups);
    swap(fresh);
    return true;
}

void presence::write(xml::tree& out, array_const_ref<char> entity_uri, const permissions& allowed) const
{
    tree root(text_of("pidf:presence"));
    root.attributes = other_attributes;
    set_attribute(root.attributes, "xmlns:pidf", pidf_uri);
    set_attribute(root.attributes, "xmlns:dm", data_model_uri);
    set_attribute(root.attributes, "xmlns:rpid", rpid_uri);
    set_attribute(root.attributes, "xmlns:cipid", cipid_uri);
    set_attribute(root.attributes, "xmlns:caps", caps_uri);
    set_attribute(root.attributes, "xmlns:op", oma_uri);
    set_attribute(root.attributes, "entity", entity_uri);

    if (allowed.sub_handling == sub_handling::allow || allowed.sub_handling == sub_handling::polite_block) {
        const writer write(allowed);
        for (const auto_ptr<pidf::tuple>& record : tuples)
            write.tuple(root.children, *record);
        write.notes(root.children, "pidf:note", notes);
        for (const auto_ptr<pidf::person>& record : persons)
            write.person(root.children, *record);
        for (const auto_ptr<owned_list<pidf::device>>& group : device_groups)
            write.device(root.children, *group->back());
        append_copies(root.children, other_children);
    }
    out = std::move(root);
}
} // namespace qor::pidf
