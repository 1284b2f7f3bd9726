// The provisioned dial actions, each with its label, condition and number rewriter.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace NumberRewriting
{
class Rewriter;
}

namespace Softphone::DialAction
{
// Made by the engine context's createDialActionStorage and owned by it; used on the main thread. This one holds no
// provisioned action.
class Storage
{
public:
    // A provisioned dial action as the call options show it.
    struct Entry
    {
        qor::string id;
        qor::string displayName;
        // Empty when it has none.
        qor::string condition;
    };

    virtual ~Storage() = default;

    // Takes one provisioned definition, tagged with its merge source; false when it keeps none of it (this one keeps
    // none).
    virtual bool apply(const qor::xml::tree&) { return false; }

    // In storage order.
    virtual qor::array<Entry> entries() const { return {}; }
    // Whether a rule of some action's number rewriter chooses the dial action.
    virtual bool isNamedByRewritingRules(qor::array_const_ref<char>) const { return false; }
    // The number-rewriting rules of the provisioned action of that id; null when there is none.
    virtual const NumberRewriting::Rewriter* rewriter(qor::array_const_ref<char>) const { return nullptr; }
};
} // namespace Softphone::DialAction
