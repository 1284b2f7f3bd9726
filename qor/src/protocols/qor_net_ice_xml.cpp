/*
 * Turns candidates, pairs, check lists, valid lists and credentials into XML attributes and child
 * elements for the log. The text forms create a named element, let the matching XML method fill it
 * and print the tree from the given level. Records refer to each other by their process-wide
 * serial numbers, so a reader can join the entries of one dump. A record nested in another is
 * written with its flag off, which ends the nesting after one level.
 */
#include "protocols/qor_net_ice.h"

#include "core/qor_fixed_string.h"
#include "core/qor_number_text.h"

namespace qor::network::ice
{
namespace
{
using text = array_const_ref<char>;

void set(xml::tree& element, text name, text value)
{
    element.attributes[name] = value;
}

// In decimal, for the 32-bit signed and the 64-bit unsigned numbers of the records.
template <typename N>
void set_number(xml::tree& element, text name, N value)
{
    // The longest values are the 20 digits of the largest 64-bit unsigned number and the 11
    // characters of -2147483648, so 22 places are enough.
    fixed_string<22> digits;
    digits.append_decimal(value);
    set(element, name, digits.view());
}

void set(xml::tree& element, text name, const network::address& a)
{
    string out;
    a.append_text(out);
    set(element, name, out);
}

// The name of an enumeration value, or the text for a value outside it.
template <size_t N>
text name_of(const text (&names)[N], int32_t index, text invalid) noexcept
{
    // The lower bound has to be tested too, since a value cast into the enumeration may be
    // negative. With four names, index 3 gives the last one and index 4 the fallback.
    return index >= 0 && index < int32_t(N) ? names[index] : invalid;
}

text yes_no(bool value) noexcept
{
    return value ? "Yes" : "No";
}

string pretty(const xml::tree& element, int32_t level)
{
    return element.to_pretty_string(2, level, true);
}
} // namespace

string candidate_type_name(candidate_type type)
{
    static constexpr text names[] = {"Host", "Server Reflexive", "Peer Reflexive", "Relayed"};
    // An empty fallback marks a value outside the table, because the number is to be added to the
    // text: type 7 gives "(Invalid Value) 7".
    const text name = name_of(names, int32_t(type), {});
    if (!name.empty())
        return string(name);
    string out("(Invalid Value) ");
    append_decimal(out, int32_t(type));
    return out;
}

array_const_ref<char> pair_state_name(pair_state state) noexcept
{
    static constexpr text names[] = {"Frozen", "Waiting", "In Progress", "Succeeded", "Failed"};
    return name_of(names, int32_t(state), "(Invalid Value)");
}

array_const_ref<char> check_list_state_name(check_list_state state) noexcept
{
    static constexpr text names[] = {"Running", "Completed", "Failed"};
    return name_of(names, int32_t(state), "(Invalid Value)");
}

array_const_ref<char> role_name(role r) noexcept
{
    static constexpr text names[] = {"Controlling", "Controlled"};
    return name_of(names, int32_t(r), "(Invalid Value)");
}

void candidate::to_xml(xml::tree& element, bool with_base) const
{
    set_number(element, "Id", id());
    set_number(element, "Component", component);
    set(element, "Type", candidate_type_name(type));
    set_number(element, "Priority", priority);
    set(element, "Foundation", foundation);
    set(element, "Address", address);
    set(element, "TurnServerAddress", server_address);
    set(element, "RelatedAddress", related_address);
    // A candidate without base counts as its own base, so this attribute is present in both cases
    // and equals "Id" for such a candidate.
    set_number(element, "BaseId", base ? base->id() : id());
    if (!with_base)
        return;
    if (base) {
        // The flag is off for the base, so the nested element gets its "BaseId" but no further
        // "Base" child.
        base->to_xml(element.children.add(stable_string::intern("Base")), false);
        return;
    }
    // This must follow the attributes above, which the copy takes over. The copy also takes the
    // element's name, hence the renaming on the next line.
    xml::tree& copy = element.children.add(element);
    copy.name = stable_string::intern("Base");
}

string candidate::to_string(int32_t level) const
{
    xml::tree element(stable_string::intern("Candidate"));
    to_xml(element, false);
    return pretty(element, level);
}

void candidate_pair::to_xml(xml::tree& element, bool with_generating) const
{
    set_number(element, "Id", id());
    set_number(element, "Priority", priority);
    set(element, "Foundation", foundation);
    set(element, "Nominated", yes_no(nominated));
    set(element, "State", pair_state_name(state));
    // Both candidates are dereferenced without a test, so a pair must hold a local and a remote
    // one before it is dumped.
    set_number(element, "LocalCandidateId", local->id());
    set_number(element, "RemoteCandidateId", remote->id());
    xml::tree& check = element.children.add(stable_string::intern("Check"));
    set(check, "Id", stun::transaction_id_to_string(check_id));
    set(check, "Role", role_name(check_role));
    // Serial numbers start at 1, so 0 can stand for no generating pair.
    set_number(element, "GeneratingPairId", generating_pair ? generating_pair->id() : uint64_t(0));
    // The generating pair may itself have been generated; with its flag off it names that pair by
    // id instead of nesting it.
    if (with_generating && generating_pair)
        generating_pair->to_xml(element.children.add(stable_string::intern("GeneratingPair")), false);
}

string candidate_pair::to_string(int32_t level) const
{
    xml::tree element(stable_string::intern("CandidatePair"));
    to_xml(element, false);
    return pretty(element, level);
}

void check_list::to_xml(xml::tree& element) const
{
    set(element, "State", check_list_state_name(state));
    set_number(element, "PairCount", pairs.size());
    const stable_string child_name = stable_string::intern("CandidatePair");
    for (const ref<candidate_pair>& p : pairs)
        p->to_xml(element.children.add(child_name), false);
}

string check_list::to_string(int32_t level) const
{
    xml::tree element(stable_string::intern("CheckList"));
    to_xml(element);
    return pretty(element, level);
}

void pair_list::valid_list_to_xml(xml::tree& element) const
{
    set_number(element, "PairCount", size());
    const stable_string child_name = stable_string::intern("ValidPair");
    for (const ref<candidate_pair>& p : *this) {
        // A pair without generating pair was checked itself, so its id is enough to find it among
        // the pairs of the check list dump.
        xml::tree& child = element.children.add(child_name);
        if (p->generating_pair)
            p->to_xml(child, false);
        else
            set_number(child, "Id", p->id());
    }
}

void credentials::to_xml(xml::tree& element) const
{
    set(element, "Ufrag", ufrag);
    set(element, "Conforming", yes_no(is_conforming()));
}

void default_candidate_merits::to_xml(xml::tree& element) const
{
    set_number(element, "Host", host);
    set_number(element, "ServerReflexive", server_reflexive);
    set_number(element, "Relayed", relayed);
}
} // namespace qor::network::ice
