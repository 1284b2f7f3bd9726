/*
 * Decides which value stays when several sources write the same entry of a settings tree. The
 * value and tree variants tag their entry with a source and pass it to merge, which asks the
 * filter and then compares generation and priority. Those facts are stored as attributes on the
 * entries, so the tree itself carries the precedence from one merge to the next. Removal obeys the
 * filter and priority too, while replaceValue consults neither and keeps the recorded origin.
 */
#include "Mergeable/Mergeable_Merge.h"

#include "Softphone/Softphone_Localizable.h"
#include "core/qor_integer_text.h"

namespace Softphone::Mergeable
{
namespace
{
// Tests presence, not content: find_index gives the size of the list for a missing name, and an
// attribute with an empty value counts as present.
bool hasAttribute(const qor::xml::tree& node, qor::array_const_ref<char> name) noexcept
{
    return node.attributes.find_index(name) < node.attributes.size();
}

// The pointer leads into the target's child list, so use it before children are added or removed.
qor::xml::tree* firstChild(qor::xml::tree& target, qor::array_const_ref<char> name) noexcept
{
    const int32_t index = target.children.find_next(name, -1);
    return index < 0 ? nullptr : &target.children[index];
}

// The incoming "key" names the attribute that identifies a child; without it, or with "@", the
// text does. Existing children win and unknown ones are appended: ids 1, 2 united with 2, 3 give
// 1, 2, 3 with the old 2. Added children take part in the search, so duplicates within the
// incoming entry are added once.
void uniteChildren(qor::xml::tree& existing, const qor::xml::tree& incoming)
{
    const bool byText = !hasAttribute(incoming, "key") || incoming.attributes.get("key").value.view() == "@";
    const qor::stable_string key = incoming.attributes.get("key").value;
    for (const qor::xml::tree& child : incoming.children) {
        bool found = false;
        for (const qor::xml::tree& mine : existing.children) {
            found =
                byText ? mine.text == child.text : mine.attributes.get(key).value == child.attributes.get(key).value;
            if (found)
                break;
        }
        if (!found)
            existing.children.add(child);
    }
}
} // namespace

namespace Filter
{
qor::auto_ptr<Base> AllAllowed::clone() const
{
    return qor::auto_ptr<Base>(new AllAllowed);
}

bool AllAllowed::allows(const qor::xml::tree&) const
{
    return true;
}
} // namespace Filter

int32_t numberAttribute(const qor::xml::tree& node, qor::array_const_ref<char> name) noexcept
{
    int32_t value = 0;
    const int32_t index = node.attributes.find_index(name);
    if (index < node.attributes.size())
        qor::xml::try_get_value(node.attributes.at(index), value);
    return value;
}

qor::xml::tree tag(qor::xml::tree node, const Source& source)
{
    if (!hasAttribute(node, "source"))
        node.attributes["source"] = source.name;
    if (!hasAttribute(node, "priority"))
        node.attributes["priority"].assign(source.priority);
    return node;
}

void assignTagged(qor::xml::tree& tree, const qor::xml::tree& from, const Source& source)
{
    // Built aside and moved in last, so the source tree may be the target itself or lie inside it.
    qor::xml::tree tagged(from.name);
    tagged.attributes = from.attributes;
    for (const qor::xml::tree& child : from.children)
        tagged.children.add(tag(child, source));
    tree = std::move(tagged);
}

bool merge(qor::xml::tree& target, const qor::xml::tree& incoming, const Filter::Base& filter)
{
    if (!filter.allows(incoming))
        return false;
    qor::xml::tree* existing = firstChild(target, incoming.name);
    if (!existing) {
        target.children.add(incoming);
        return true;
    }
    // A generation beats a missing one, whatever its number; between two, only a strictly higher
    // one is newer.
    const bool newerGeneration = hasAttribute(incoming, "generation") &&
                                 (!hasAttribute(*existing, "generation") ||
                                  numberAttribute(*existing, "generation") < numberAttribute(incoming, "generation"));
    // Equal priority passes, so the later write wins. Against an entry of priority 40 and
    // generation 3, one of priority 10 is refused with generation 3 but taken with generation 4.
    if (!newerGeneration && numberAttribute(incoming, "priority") < numberAttribute(*existing, "priority"))
        return false;
    existing->text = incoming.text;
    if (incoming.attributes.get("operation").value.view() == "subnode-union")
        uniteChildren(*existing, incoming);
    else
        existing->children = incoming.children;
    // Origin moves with the value, so a win by generation can lower the recorded priority, as from
    // 40 to 10, and later merges are measured against that.
    existing->attributes["priority"] = incoming.attributes.get("priority").value;
    existing->attributes["source"] = incoming.attributes.get("source").value;
    // A win by priority alone leaves the stored generation as it was, so it never goes backwards
    // here.
    if (newerGeneration)
        existing->attributes["generation"] = incoming.attributes.get("generation").value;
    return true;
}

void mergeChildren(qor::xml::tree& target, const qor::xml::tree& source, const Filter::Base& filter)
{
    // The source may be the target itself.
    const qor::xml::tree copy = source;
    for (const qor::xml::tree& child : copy.children)
        merge(target, child, filter);
}

bool mergeValue(qor::xml::tree& target, qor::array_const_ref<char> key, qor::array_const_ref<char> text,
                const Source& source, const Filter::Base& filter)
{
    return mergeSharedValue(target, key, qor::stable_string::intern(text), source, filter);
}

bool mergeSharedValue(qor::xml::tree& target, qor::array_const_ref<char> key, const qor::stable_string& text,
                      const Source& source, const Filter::Base& filter)
{
    return merge(target, tag(qor::xml::tree(qor::stable_string::intern(key), text), source), filter);
}

bool mergeTree(qor::xml::tree& target, const qor::xml::tree& entry, const Source& source, const Filter::Base& filter)
{
    return merge(target, tag(entry, source), filter);
}

void remove(qor::xml::tree& target, qor::array_const_ref<char> key, const Source& source, const Filter::Base& filter)
{
    int32_t i = target.children.find_next(key, -1);
    while (i >= 0) {
        const qor::xml::tree& child = target.children[i];
        // Equal priority is enough: a source of 10 removes entries up to 10 and leaves one of 20.
        if (filter.allows(child) && numberAttribute(child, "priority") <= source.priority) {
            target.children.extract(i);
            // The next child has moved into position i, so the search resumes after i - 1;
            // resuming after i would skip the second of two adjacent matches.
            i = target.children.find_next(key, i - 1);
        } else {
            i = target.children.find_next(key, i);
        }
    }
}

void replaceValue(qor::xml::tree& target, qor::xml::tree node, const Source& source)
{
    qor::xml::tree* existing = firstChild(target, node.name);
    if (!existing) {
        target.children.add(tag(std::move(node), source));
        return;
    }
    // Saved first because the assignment below overwrites all attributes of the entry.
    const qor::stable_string oldSource = existing->attributes.get("source").value;
    const qor::stable_string oldPriority = existing->attributes.get("priority").value;
    const qor::stable_string oldGeneration = existing->attributes.get("generation").value;
    *existing = std::move(node);
    existing->attributes["source"] = oldSource;
    existing->attributes["priority"] = oldPriority;
    // Written only when there was one, so that no empty "generation" appears; merge would take its
    // mere presence as a generation of 0.
    if (!oldGeneration.empty())
        existing->attributes["generation"] = oldGeneration;
}

const qor::stable_string& nodeId(const qor::xml::tree& entry) noexcept
{
    return entry.attributes.get("id").value;
}

void setNodeId(qor::xml::tree& entry, qor::stable_string id)
{
    entry.attributes["id"] = std::move(id);
}

Source sourceOf(const qor::xml::tree& tree, qor::array_const_ref<char> key, const Source& byDefault)
{
    const int32_t index = tree.children.find_next(key, -1);
    if (index < 0)
        return byDefault;
    // An entry that lacks these attributes yields an empty name and priority 0, not the default.
    const qor::xml::tree& entry = tree.children[index];
    return {entry.attributes.get("source").value, numberAttribute(entry, "priority")};
}

qor::stable_string localizedText(const qor::xml::tree& tree, qor::array_const_ref<char> key)
{
    const qor::xml::tree& entry = tree.children.get(key);
    return Localizable::text(entry, "value", {entry.text, false, {}}).text;
}
} // namespace Softphone::Mergeable
