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

// The node with "source" and "priority" added where they are missing.
qor::xml::tree tag(qor::xml::tree node, const Source& source);

// Takes the incoming entry into the target's first child of its name unless the filter refuses it or a stronger
// source holds that child; a newer "generation" wins over priority.
bool merge(qor::xml::tree& target, const qor::xml::tree& incoming, const Filter::Base& filter);
// Each child merged as it is, untagged.
void mergeChildren(qor::xml::tree& target, const qor::xml::tree& source, const Filter::Base& filter);
bool mergeValue(qor::xml::tree& target, qor::array_const_ref<char> key, qor::array_const_ref<char> text,
                const Source& source, const Filter::Base& filter);
bool mergeSharedValue(qor::xml::tree& target, qor::array_const_ref<char> key, const qor::stable_string& text,
                      const Source& source, const Filter::Base& filter);
bool mergeTree(qor::xml::tree& target, const qor::xml::tree& entry, const Source& source, const Filter::Base& filter);
// Removes every child of the key that the filter allows and whose priority is not above the source's.
void removeValue(qor::xml::tree& target, qor::array_const_ref<char> key, const Source& source,
                 const Filter::Base& filter);
// Replaces the first child of the node's name by the node while it keeps its "source", "priority" and
// "generation"; appends the node tagged with the source when there is none.
void setValueKeepingTags(qor::xml::tree& target, qor::xml::tree node, const Source& source);
} // namespace Softphone::Mergeable
