// Fuzzes the settings-tree operations: the input is a condition line, a value line and an XML document whose root
// holds a "target" tree, an "incoming" tree and a "filter" rule element; the root's attributes are the parameters of
// every validator kind. The condition is tested against the value; each incoming entry is merged into the target
// under every source, with and without the rule filter, then removed and replaced; every validator checks each
// target entry and the value. A merge keeps every entry where it was, and a refused merge changes nothing.
#include "qor_fuzz_support.h"

#include "Account/Account_Filter.h"
#include "Mergeable/Mergeable_Condition.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Validator.h"

#include <cstdint>
#include <vector>

namespace
{
using namespace Softphone::Mergeable;

const char* const kinds[] = {"required", "numeric", "host",   "email",     "endsWith",
                             "oneOf",    "sameAs",  "length", "hostOneOf", "hostEndsWith"};

// Merges the entry and checks that the children that were there stay in their places, unchanged when refused.
void mergeKeepingPlaces(qor::xml::tree& target, const qor::xml::tree& entry, const Source& source,
                        const Filter::Base& filter)
{
    const qor::xml::tree before = target;
    std::vector<const qor::xml::tree*> places;
    for (const qor::xml::tree& child : target.children)
        places.push_back(&child);
    const bool taken = mergeTree(target, entry, source, filter);
    QOR_FUZZ_CHECK(target.children.size() >= int32_t(places.size()));
    QOR_FUZZ_CHECK(target.children.size() <= int32_t(places.size()) + 1);
    for (int32_t i = 0; i < int32_t(places.size()); ++i) {
        QOR_FUZZ_CHECK(&target.children[i] == places[size_t(i)]);
        QOR_FUZZ_CHECK(target.children[i].name == before.children[i].name);
    }
    if (!taken)
        QOR_FUZZ_CHECK(target == before);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor input(data, size);
    const qor::array_const_ref<char> condition = input.take_until('\n', 4096);
    const qor::array_const_ref<char> value = input.take_until('\n', 4096);
    Softphone::Provisioning::matchesCondition(condition, value);
    Softphone::Provisioning::matchesCondition(value, condition);

    qor::xml::tree document;
    if (!document.parse(input.rest_text()))
        document = qor::xml::tree(qor::stable_string::intern("root"));

    const Filter::AllAllowed all;
    const Softphone::Account::Filter::RuleBased rules(document.children.get("filter"));
    const Filter::Base* filters[] = {&all, &rules};
    const Source sources[] = {Source::byDefault(), Source::legacy(), Source::addonInit(), Source::provisioning(),
                              Source::extProv(),   Source::gui(),    Source::broadsoft(), Source::system()};
    qor::xml::tree target = document.children.get("target");
    const qor::xml::tree& incoming = document.children.get("incoming");
    for (const Filter::Base* filter : filters) {
        for (const Source& source : sources) {
            for (const qor::xml::tree& entry : incoming.children)
                mergeKeepingPlaces(target, entry, source, *filter);
            mergeChildren(target, incoming, *filter);
        }
    }
    for (const qor::xml::tree& entry : incoming.children) {
        sourceOf(target, entry.name, Source::byDefault());
        localizedText(target, entry.name);
        replaceValue(target, entry, Source::gui());
    }
    qor::xml::tree tagged;
    assignTagged(tagged, incoming, Source::extProv());
    QOR_FUZZ_CHECK(tagged.children.size() == incoming.children.size());

    const qor::xml::tree valueNode(qor::stable_string::intern("value"), qor::stable_string::intern(value));
    for (const char* kind : kinds) {
        qor::xml::tree description = document;
        description.attributes["type"] = qor::stable_string::intern(kind);
        const qor::shared_ptr<Validator::Base> validator = Validator::create(description);
        QOR_FUZZ_CHECK(validator);
        const qor::auto_ptr<Validator::Base> clone = validator->clone();
        for (const qor::xml::tree& entry : target.children) {
            Validator::Failure failure;
            const bool accepted = validator->validate(entry, target, failure);
            Validator::Failure cloneFailure;
            QOR_FUZZ_CHECK(clone->validate(entry, target, cloneFailure) == accepted);
            QOR_FUZZ_CHECK(accepted == failure.reason.empty());
        }
        Validator::Failure failure;
        validator->validate(valueNode, target, failure);
    }

    for (const Filter::Base* filter : filters)
        for (const Source& source : sources)
            for (const qor::xml::tree& entry : incoming.children)
                remove(target, entry.name, source, *filter);
    return 0;
}
