// Fuzzes the presence document reader and writer from XML text: the tree is read, written under each kind of
// permission and printed, and a document read back from what was written must write the same tree again, apart
// from the one willingness element per person that each writing adds.
#include "qor_fuzz_support.h"

#include "protocols/qor_pidf.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace
{
using qor::array_const_ref;
using qor::auto_ptr;
using qor::xml::tree;
namespace pidf = qor::pidf;

constexpr array_const_ref<char> willingness = "op:overriding-willingness";

bool holds(const qor::xml::trees& children, array_const_ref<char> name)
{
    return children.find_next(name, -1) >= 0;
}

bool is_canonical_declaration(const qor::xml::attribute& entry)
{
    static const array_const_ref<char> declarations[][2] = {
        {"xmlns:pidf", "urn:ietf:params:xml:ns:pidf"},      {"xmlns:dm", "urn:ietf:params:xml:ns:pidf:data-model"},
        {"xmlns:rpid", "urn:ietf:params:xml:ns:pidf:rpid"}, {"xmlns:cipid", "urn:ietf:params:xml:ns:pidf:cipid"},
        {"xmlns:caps", "urn:ietf:params:xml:ns:pidf:caps"}, {"xmlns:op", "urn:oma:xml:prs:pidf:oma-pres"},
    };
    for (const auto& pair : declarations)
        if (entry.key == pair[0] && entry.value == pair[1])
            return true;
    return false;
}

// The writer puts a retained second copy of these before the one it took, so that they trade places on every
// cycle; an empty basic status or capability list writes nothing, so that a retained second one takes its
// place; a device left over from a failed device list is written among the document's other children.
bool writes_stably(const pidf::presence& document)
{
    if (holds(document.other_children, "dm:device"))
        return false;
    for (const auto_ptr<pidf::tuple>& t : document.tuples) {
        if (holds(t->other_children, "pidf:contact") || holds(t->other_children, "pidf:timestamp"))
            return false;
        if (t->status.basic.empty() && holds(t->status.other_children, "pidf:basic"))
            return false;
        if (t->servcaps_attributes.empty() && t->servcaps_children.empty() && holds(t->other_children, "caps:servcaps"))
            return false;
    }
    for (const auto_ptr<pidf::person>& p : document.persons)
        if (holds(p->other_children, "dm:timestamp"))
            return false;
    for (const auto_ptr<pidf::owned_list<pidf::device>>& group : document.device_groups)
        for (const auto_ptr<pidf::device>& d : *group)
            if (holds(d->other_children, "dm:timestamp") || holds(d->other_children, "dm:deviceID"))
                return false;
    return true;
}

// The namespace normalisation names a foreign attribute after its namespace URI, so a URI that begins with
// "xmlns" gives a name that the next read takes for a declaration.
bool has_declaration_lookalike(const tree& element)
{
    for (const qor::xml::attribute& entry : element.attributes) {
        const array_const_ref<char> key = entry.key;
        if (key.slice(0, 5) == array_const_ref<char>("xmlns") && !is_canonical_declaration(entry))
            return true;
    }
    for (const tree& child : element.children)
        if (has_declaration_lookalike(child))
            return true;
    return false;
}

// Takes the willingness elements out of every person and appends their counts.
void remove_willingness(tree& root, qor::array<int32_t>& counts)
{
    for (tree& child : root.children)
        if (child.name == array_const_ref<char>("dm:person"))
            counts.push_back(child.children.erase_by_name(willingness));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return -1;
    auto_ptr<tree> source(new tree());
    if (!source->parse(qor_fuzz::as_text(data, size)))
        return 0;

    pidf::presence document;
    const bool read = document.read(source);
    QOR_FUZZ_CHECK(source.get() == nullptr);
    if (!read) {
        QOR_FUZZ_CHECK(document.entity.empty() && document.tuples.empty() && document.persons.empty() &&
                       document.other_children.empty() && document.other_attributes.empty());
        return 0;
    }

    const pidf::permissions all = {pidf::sub_handling::allow, true, true, true, true, true};
    const pidf::permissions others[] = {
        {pidf::sub_handling::polite_block, false, false, false, false, false},
        {pidf::sub_handling::polite_block, true, true, true, true, true},
        {pidf::sub_handling::allow, false, false, false, false, false},
        {pidf::sub_handling::confirm, true, true, true, true, true},
    };
    const array_const_ref<char> entity = "sip:watched@example.com";
    for (const pidf::permissions& allowed : others) {
        tree out;
        document.write(out, entity, allowed);
        QOR_FUZZ_CHECK(!out.to_pretty_string(2, 0, true).empty());
    }

    tree first;
    document.write(first, entity, all);
    QOR_FUZZ_CHECK(!first.to_pretty_string(2, 0, true).empty());
    if (!writes_stably(document) || has_declaration_lookalike(first))
        return 0;

    auto_ptr<tree> again = first.clone();
    pidf::presence reread;
    QOR_FUZZ_CHECK(reread.read(again));
    tree second;
    reread.write(second, entity, all);

    qor::array<int32_t> first_counts;
    qor::array<int32_t> second_counts;
    remove_willingness(first, first_counts);
    remove_willingness(second, second_counts);
    QOR_FUZZ_CHECK(first_counts.size() == second_counts.size());
    for (int32_t i = 0; i < first_counts.size(); ++i)
        QOR_FUZZ_CHECK(second_counts[i] == first_counts[i] + 1);
    QOR_FUZZ_CHECK(first == second);
    return 0;
}
