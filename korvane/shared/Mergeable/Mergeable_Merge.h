// Merging values into settings trees: the filters that admit them and the precedence of their sources.
#pragma once

#include "Mergeable/Mergeable_Source.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "text/qor_xml_tree.h"

namespace Softphone::Mergeable
{
namespace Filter
{
// Says, value by value, whether a merge may write it. Runs on the engine's loop thread; owned by whoever merges with
// it, or by the account factory for a type.
class Base
{
public:
    virtual ~Base() = default;
    virtual qor::auto_ptr<Base> clone() const = 0;
    virtual bool allows(const qor::xml::tree& node) const = 0;
};

// The filter that lets every value through. Owned like every filter.
class AllAllowed final : public Base
{
public:
    qor::auto_ptr<Base> clone() const override;
    bool allows(const qor::xml::tree& node) const override;
};
} // namespace Filter

// The "priority" or "generation" attribute as a whole signed decimal; 0 when absent or malformed.
int32_t numberAttribute(const qor::xml::tree& node, qor::array_const_ref<char> name) noexcept;

// The node with "source" and "priority" added where they are missing; present ones, even empty, stay.
qor::xml::tree tag(qor::xml::tree node, const Source& source);
// The tree becomes the other's name and attributes with a copy of each of its children tagged with the source; the
// other's own text is not copied.
void assignTagged(qor::xml::tree& tree, const qor::xml::tree& from, const Source& source);

// Takes the incoming entry into the target's first child of its name unless the filter refuses it or a stronger
// source holds that child; a newer "generation" wins over priority. The child keeps its place and its other
// attributes.
bool merge(qor::xml::tree& target, const qor::xml::tree& incoming, const Filter::Base& filter);
// Each child merged as it is, untagged.
void mergeChildren(qor::xml::tree& target, const qor::xml::tree& source, const Filter::Base& filter);
bool mergeValue(qor::xml::tree& target, qor::array_const_ref<char> key, qor::array_const_ref<char> text,
                const Source& source, const Filter::Base& filter);
bool mergeSharedValue(qor::xml::tree& target, qor::array_const_ref<char> key, const qor::stable_string& text,
                      const Source& source, const Filter::Base& filter);
bool mergeTree(qor::xml::tree& target, const qor::xml::tree& entry, const Source& source, const Filter::Base& filter);
// Removes every child of the key that the filter allows and whose priority is not above the source's.
void remove(qor::xml::tree& target, qor::array_const_ref<char> key, const Source& source, const Filter::Base& filter);
// Replaces the first child of the node's name by the node while it keeps its "source", "priority" and
// "generation"; appends the node tagged with the source when there is none.
void replaceValue(qor::xml::tree& target, qor::xml::tree node, const Source& source);

// The entry's "id", empty when absent.
const qor::stable_string& nodeId(const qor::xml::tree& entry) noexcept;
void setNodeId(qor::xml::tree& entry, qor::stable_string id);
// The source named by the entry's "source" and "priority"; the default when the tree has no such entry.
Source sourceOf(const qor::xml::tree& tree, qor::array_const_ref<char> key, const Source& byDefault);
// The entry's "value" child for the current language, else its own text; empty for a missing entry.
qor::stable_string localizedText(const qor::xml::tree& tree, qor::array_const_ref<char> key);
} // namespace Softphone::Mergeable
