/*
 * Copies a tree, its text included, and records the source's name and priority on each direct
 * child without a "source"; other children stay untouched, even without a "priority".
 */
#include "Mergeable/Mergeable_Source.h"

#include "core/qor_integer_text.h"

namespace Softphone::Mergeable
{
void assignTagged(qor::xml::tree& tree, const qor::xml::tree& source, const Source& tag)
{
    tree = source;
    const qor::string priority = qor::to_string(tag.priority);
    for (qor::xml::tree& child : tree.children) {
        if (child.attributes.find_index("source") < child.attributes.size())
            continue;
        child.attributes["source"] = tag.name;
        child.attributes["priority"] = qor::array_const_ref<char>(priority);
    }
}
} // namespace Softphone::Mergeable
