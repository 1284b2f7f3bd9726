/*
 * Checks the text that ICE candidates, pairs, check lists, valid lists, credentials and merits
 * write about themselves. The tests build small objects by hand, set the fields that matter, and
 * dump them with to_xml into an element they name themselves, or with to_string. Longer results
 * are compared with golden files, short ones with a literal. Identities are only known at run
 * time, so golden() fills in the ids of the very objects that were dumped.
 */
#include "protocols/qor_net_ice.h"
#include "qor_test_repository.h"

#include "qor_test_folder.h"
#include "qor_test_ice.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
namespace ice = qor::network::ice;
using qor::network::address;
using qor::test::ice::host;
using qor::test::ice::ip;
using qor::test::ice::reflexive;
using qor_test::std_text;
using text = qor::array_const_ref<char>;

// A golden dump of qor/tests/data/ice, where "{name}" stands for the identity of the record of that name.
std::string golden(const std::string& file, const std::map<std::string, uint64_t>& identities)
{
    std::string expected =
        qor::test::read_file(std::string(qor::test::repository_root()) + "/qor/tests/data/ice/" + file);
    // Does not stop the test, so the caller's comparison still runs and fails as well.
    EXPECT_FALSE(expected.empty()) << file;
    for (const auto& [name, id] : identities) {
        const std::string mark = "{" + name + "}";
        // The braces belong to the mark, so with h = 4 the text "{h}" becomes "4" while "{h2}"
        // waits for its own entry. Searching again from the start ends because the digits put in
        // can never form a new mark.
        for (size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark))
            expected.replace(at, mark.size(), std::to_string(id));
    }
    // A brace left over is a name the caller did not supply, so golden files cannot use '{' for
    // anything else.
    EXPECT_EQ(expected.find('{'), std::string::npos) << file << ": a record without identity";
    return expected;
}

std::string dump(const qor::xml::tree& element)
{
    return std_text(element.to_pretty_string(2, 0, true));
}

// Fills bytes 4 to 15 with a rising run, 0xA0 to 0xAB for a first of 0xA0, and leaves the cookie
// in bytes 0 to 3 alone.
void set_check(ice::candidate_pair& p, unsigned char first)
{
    for (int i = 0; i < 12; ++i)
        p.check_id.bytes[4 + i] = (unsigned char)(first + i);
}

TEST(IceDumps, AHostCandidateRepeatsItselfAsItsBase)
{
    const ice::ref<ice::candidate> h = host("192.0.2.1", 5000);
    qor::xml::tree element(qor::stable_string::intern("Candidate"));
    h->to_xml(element, true);
    // Only one identity is supplied, so a base written with any other id would not match.
    EXPECT_EQ(dump(element), golden("host_candidate.xml", {{"host", h->id()}}));
    // The one-element form has no "Base".
    EXPECT_EQ(std_text(h->to_string(1)), golden("host_candidate_line.xml", {{"host", h->id()}}));
}

TEST(IceDumps, AReflexiveCandidateWritesItsBaseAndServer)
{
    const ice::ref<ice::candidate> h = host("192.0.2.1", 5000);
    const ice::ref<ice::candidate> s = reflexive(h, "198.51.100.7", 40000);
    qor::xml::tree element(qor::stable_string::intern("Candidate"));
    s->to_xml(element, true);
    EXPECT_EQ(dump(element), golden("reflexive_candidate.xml", {{"host", h->id()}, {"reflexive", s->id()}}));
}

TEST(IceDumps, ANewPairHasAnEmptyControllingCheckAndNoGeneratingPair)
{
    const ice::ref<ice::candidate> l = host("192.0.2.1", 5000);
    const ice::ref<ice::candidate> r = host("203.0.113.20", 6000);
    // Nothing is set after create, so the golden file pins the values a pair starts with.
    const ice::ref<ice::candidate_pair> p = ice::candidate_pair::create(l, r, ice::role::controlled);
    EXPECT_EQ(std_text(p->to_string(0)),
              golden("new_pair.xml", {{"pair", p->id()}, {"local", l->id()}, {"remote", r->id()}}));
}

TEST(IceDumps, ACheckListWritesItsPairsInOrder)
{
    const ice::ref<ice::candidate> h = host("192.0.2.1", 5000);
    const ice::ref<ice::candidate> h2 = host("192.0.2.1", 5001, 2);
    const ice::ref<ice::candidate> r = host("203.0.113.20", 6000);
    const ice::ref<ice::candidate> r2 = host("203.0.113.20", 6001, 2);
    ice::candidate_list local;
    local.push_back(h);
    local.push_back(h2);
    ice::candidate_list remote;
    remote.push_back(r);
    remote.push_back(r2);
    ice::check_list list;
    list.pairs = ice::form_check_list(local, remote, ice::role::controlling);
    // Two by two candidates give four combinations, but ICE pairs only those of the same
    // component, which leaves two. The assertion stops the test here because the lines below index
    // both pairs.
    ASSERT_EQ(list.pairs.size(), 2);
    // Must come before the state of the first pair is set by hand, so that the dump shows
    // succeeded whatever this call chose.
    list.pairs.unfreeze_first_of_each_foundation();
    list.state = ice::check_list_state::completed;
    // The check ids are random; a foreign cookie shows as 8 more digits.
    set_check(*list.pairs[0], 0xA0);
    set_check(*list.pairs[1], 0x01);
    // One changed byte makes the cookie foreign, as the STUN cookie starts with 0x21. The first
    // pair keeps its cookie, so both forms appear in one dump.
    list.pairs[1]->check_id.bytes[0] = 0xDE;
    list.pairs[0]->nominated = true;
    list.pairs[0]->state = ice::pair_state::succeeded;
    EXPECT_EQ(std_text(list.to_string(0)), golden("check_list.xml", {{"pair1", list.pairs[0]->id()},
                                                                     {"pair2", list.pairs[1]->id()},
                                                                     {"h", h->id()},
                                                                     {"h2", h2->id()},
                                                                     {"r", r->id()},
                                                                     {"r2", r2->id()}}));

    ice::check_list empty;
    qor::xml::tree element(qor::stable_string::intern("CheckList"));
    empty.to_xml(element);
    EXPECT_EQ(dump(element), "<CheckList State=\"Running\" PairCount=\"0\"/>\n");
}

TEST(IceDumps, TheValidListPointsAtCheckedPairsAndWritesGeneratedOnes)
{
    const ice::ref<ice::candidate> h = host("192.0.2.1", 5000);
    // Set before make_peer_reflexive, so that the learned candidate is made from a base that
    // already has this value.
    h->peer_reflexive_priority = 1694498815;
    const ice::ref<ice::candidate> r = host("203.0.113.20", 6000);
    const ice::ref<ice::candidate> learned = ice::candidate::make_peer_reflexive(h, ip("198.51.100.9", 5000));
    const ice::ref<ice::candidate_pair> checked = ice::candidate_pair::create(h, r, ice::role::controlling);
    checked->state = ice::pair_state::succeeded;
    set_check(*checked, 0x10);
    const ice::ref<ice::candidate_pair> generated = ice::candidate_pair::create(learned, r, ice::role::controlling);
    // The check went out from h, but the pair it produced has the learned address as its local
    // candidate. This link leads back to the pair that was checked.
    generated->generating_pair = checked;
    generated->state = ice::pair_state::succeeded;
    generated->check_role = ice::role::controlled;
    ice::pair_list valid;
    valid.push_back(checked);
    valid.push_back(generated);
    qor::xml::tree element(qor::stable_string::intern("ValidList"));
    valid.valid_list_to_xml(element);
    // One map serves both golden files, since a name that a file does not use is simply not found.
    const std::map<std::string, uint64_t> identities = {{"checked", checked->id()},
                                                        {"generated", generated->id()},
                                                        {"h", h->id()},
                                                        {"r", r->id()},
                                                        {"learned", learned->id()}};
    EXPECT_EQ(dump(element), golden("valid_list.xml", identities));

    // With the flag a pair also writes the pair that generated it.
    qor::xml::tree pair(qor::stable_string::intern("CandidatePair"));
    generated->to_xml(pair, true);
    EXPECT_EQ(dump(pair), golden("generated_pair.xml", identities));
}

TEST(IceDumps, ValuesOutsideTheEnumerationsPrintAsInvalid)
{
    const ice::ref<ice::candidate> l = host("192.0.2.1", 5000);
    l->type = ice::candidate_type(7);
    const ice::ref<ice::candidate> r = host("203.0.113.20", 6000);
    // A negative value tests the lower end of the range, which a comparison with the upper end
    // alone could miss.
    r->type = ice::candidate_type(-1);
    ice::check_list list;
    list.state = ice::check_list_state(3);
    list.pairs.push_back(ice::candidate_pair::create(l, r, ice::role::controlling));
    list.pairs[0]->state = ice::pair_state(7);
    list.pairs[0]->check_role = ice::role(2);
    qor::xml::tree element(qor::stable_string::intern("Dump"));
    list.to_xml(element);
    // The candidates join the list under one root, so a single golden file covers the candidate
    // types, both states and the role.
    l->to_xml(element.children.add(qor::stable_string::intern("Candidate")), false);
    r->to_xml(element.children.add(qor::stable_string::intern("Candidate")), false);
    EXPECT_EQ(dump(element),
              golden("invalid_values.xml", {{"pair", list.pairs[0]->id()}, {"l", l->id()}, {"r", r->id()}}));
}

TEST(IceDumps, CredentialsAndMeritsWriteTheirAttributes)
{
    ice::credentials c;
    // Four characters here and 22 in the password are the shortest ICE allows, so this is the
    // conforming case at its limit.
    c.ufrag = "F7gI";
    c.password = "x9cml/YzichV2+XlhiMu8g";
    ice::default_candidate_merits merits;
    merits.relayed = -3;
    qor::xml::tree element(qor::stable_string::intern("Ice"));
    c.to_xml(element);
    merits.to_xml(element);
    // Both objects add attributes to the same element in call order. The exact match also shows
    // that the password itself is not written.
    EXPECT_EQ(std_text(element.to_string(true)),
              R"(<Ice Ufrag="F7gI" Conforming="Yes" Host="0" ServerReflexive="1" Relayed="-3"/>)");
    // Five characters are too few, so the second write must turn Conforming to "No". It has to
    // replace the value in place: the index stays 1, right after Ufrag.
    c.password = "short";
    c.to_xml(element);
    EXPECT_EQ(std_text(element.attributes.get("Conforming").value), "No");
    EXPECT_EQ(element.attributes.find_index("Conforming"), 1);
}

TEST(IceDumps, IdentitiesAreSerialNumbersOfTheProcess)
{
    const ice::ref<ice::candidate> a = ice::candidate::create();
    const ice::ref<ice::candidate> b = ice::candidate::create();
    const ice::ref<ice::candidate_pair> p = ice::candidate_pair::create(a, b, ice::role::controlling);
    // Only a lower bound, because earlier tests in the same process may already have used up ids.
    EXPECT_GE(a->id(), 1u);
    EXPECT_EQ(b->id(), a->id() + 1);
    // Candidates and pairs draw from one sequence, for example 7, 8 and then 9 for the pair. This
    // holds only while nothing else creates such objects in between.
    EXPECT_EQ(p->id(), b->id() + 1);
}
} // namespace
