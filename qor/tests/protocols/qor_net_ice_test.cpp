#include "protocols/qor_net_ice.h"

#include "qor_test_ice.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace ice = qor::network::ice;
namespace sdp = qor::sdp;
using qor::network::address;
using qor::test::ice::host;
using qor::test::ice::ip;
using qor::test::ice::make;
using qor::test::ice::reflexive;
using qor_test::std_text;
using text = qor::array_const_ref<char>;

sdp::candidate sdp_candidate(const char* line)
{
    sdp::candidate c;
    EXPECT_TRUE(c.parse(text(line))) << line;
    return c;
}

// MD5 over the bytes and the Base64 of its first 15 bytes, by OpenSSL.
std::string openssl_foundation(const std::vector<unsigned char>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
    unsigned char encoded[32];
    const int n = EVP_EncodeBlock(encoded, digest, 15);
    return std::string(reinterpret_cast<const char*>(encoded), size_t(n));
}

// --- Candidates ------------------------------------------------------------------------------------

TEST(IceCandidates, PrioritiesCombineTypeLocalPreferenceAndComponent)
{
    struct row
    {
        ice::candidate_type type;
        int32_t component;
        uint32_t local_preference;
        uint32_t priority;
    };
    const row rows[] = {
        {ice::candidate_type::host, 1, 65535, 2130706431u},
        {ice::candidate_type::host, 2, 0, 2113929470u},
        {ice::candidate_type::host, 1, 0, 2113929471u},
        {ice::candidate_type::relayed, 1, 0, 255u},
        {ice::candidate_type::relayed, 256, 0, 0u},
        {ice::candidate_type::server_reflexive, 1, 65535, 1694498815u},
        {ice::candidate_type::peer_reflexive, 2, 1, 1677722110u},
        {ice::candidate_type(7), 1, 0, 255u},
    };
    for (const row& r : rows) {
        ice::ref<ice::candidate> c = ice::candidate::create();
        c->type = r.type;
        c->component = r.component;
        EXPECT_EQ(c->compute_priority(r.local_preference), r.priority)
            << int(r.type) << " " << r.component << " " << r.local_preference;
    }
}

TEST(IceCandidates, FoundationsHashTypeBaseAndServerButNoPorts)
{
    // 192.0.2.1 enters as its value in 4 little-endian bytes after the type byte.
    const ice::ref<ice::candidate> a = host("192.0.2.1", 5000);
    EXPECT_EQ(std_text(a->foundation), openssl_foundation({0x0E, 0x01, 0x02, 0x00, 0xC0}));
    EXPECT_EQ(a->foundation.size(), 20);

    // The server-reflexive type byte, the base's IP (not the own one), then the server's IP.
    const ice::ref<ice::candidate> r = reflexive(a, "198.51.100.7", 40000, "203.0.113.9");
    EXPECT_EQ(std_text(r->foundation), openssl_foundation({0x0D, 0x01, 0x02, 0x00, 0xC0, 0x09, 0x71, 0x00, 0xCB}));

    // IPv6 as eight groups, each a 32-bit little-endian number.
    const ice::ref<ice::candidate> v6 = host("2001:db8::1", 5000);
    std::vector<unsigned char> groups = {0x0E, 0x01, 0x20, 0, 0, 0xB8, 0x0D, 0, 0};
    for (int i = 0; i < 5; ++i)
        groups.insert(groups.end(), {0, 0, 0, 0});
    groups.insert(groups.end(), {0x01, 0, 0, 0});
    EXPECT_EQ(std_text(v6->foundation), openssl_foundation(groups));

    // A relayed candidate without server hashes the server as the IPv4 value 0.
    const ice::ref<ice::candidate> relay = make(ice::candidate_type::relayed, "203.0.113.5", 50000);
    EXPECT_EQ(std_text(relay->foundation), openssl_foundation({0x07, 0x05, 0x71, 0x00, 0xCB, 0, 0, 0, 0}));

    struct pair
    {
        const char* what;
        ice::ref<ice::candidate> x;
        ice::ref<ice::candidate> y;
        bool equal;
    };
    const ice::ref<ice::candidate> other_base = host("192.0.2.2", 5000);
    const pair pairs[] = {
        {"another port", a, host("192.0.2.1", 6000, 2, 7), true},
        {"another host IP", a, other_base, false},
        {"the same base and server", r, reflexive(a, "198.51.100.8", 1, "203.0.113.9"), true},
        {"another base", r, reflexive(other_base, "198.51.100.7", 40000, "203.0.113.9"), false},
        {"another server", r, reflexive(a, "198.51.100.7", 40000, "203.0.113.10"), false},
        {"another type", a, make(ice::candidate_type::relayed, "192.0.2.1", 5000), false},
    };
    for (const pair& p : pairs)
        EXPECT_EQ(p.x->foundation == p.y->foundation, p.equal) << p.what;
}

TEST(IceCandidates, APeerReflexiveCandidateTakesItsBasesPriorityComponentAndAddress)
{
    ice::ref<ice::candidate> base = host("192.0.2.1", 5000, 2);
    base->peer_reflexive_priority = 1677722110u;
    const address learned = ip("198.51.100.20", 61000);
    const ice::ref<ice::candidate> p = ice::candidate::make_peer_reflexive(base, learned);
    EXPECT_EQ(p->type, ice::candidate_type::peer_reflexive);
    EXPECT_EQ(p->component, 2);
    EXPECT_TRUE(p->address == learned);
    EXPECT_TRUE(p->base == base);
    EXPECT_EQ(p->priority, 1677722110u);
    EXPECT_TRUE(p->related_address == base->address);
    EXPECT_TRUE(p->server_address.empty());
    EXPECT_EQ(std_text(p->foundation), openssl_foundation({0x0B, 0x01, 0x02, 0x00, 0xC0, 0, 0, 0, 0}));
    // The base outlives the lists that let go of it while the candidate holds it.
    base.reset();
    EXPECT_EQ(p->base->component, 2);
}

TEST(IceCandidates, SdpCandidatesAreTakenOnlyWithUdpKnownTypesAndNumbersInRange)
{
    struct row
    {
        const char* line;
        bool taken;
    };
    const row rows[] = {
        {"candidate:1 1 UDP 2130706431 192.0.2.10 49170 typ host", true},
        {"candidate:1 1 udp 1 192.0.2.10 1 typ srflx raddr 192.0.2.1 rport 9 generation 0", true},
        {"candidate:f 256 Udp 2147483647 2001:db8::7 65535 typ relay", true},
        {"candidate:1 1 UDP 2130706431 192.0.2.10 49170 typ prflx", true},
        {"candidate:1 1 UDP +5 192.0.2.10 +49170 typ host", true},
        {"candidate:1 1 TCP 2130706431 192.0.2.10 49170 typ host", false},
        {"candidate:1 1 UDP 2130706431 192.0.2.10 49170 typ HOST", false},
        {"candidate:1 1 UDP 2130706431 192.0.2.10 49170 typ other", false},
        {"candidate:1 0 UDP 2130706431 192.0.2.10 49170 typ host", false},
        {"candidate:1 257 UDP 2130706431 192.0.2.10 49170 typ host", false},
        {"candidate:1 1x UDP 2130706431 192.0.2.10 49170 typ host", false},
        {"candidate:1 1 UDP 0 192.0.2.10 49170 typ host", false},
        {"candidate:1 1 UDP 2147483648 192.0.2.10 49170 typ host", false},
        {"candidate:1 1 UDP -1 192.0.2.10 49170 typ host", false},
        {"candidate:1 1 UDP 2130706431 192.0.2.10 0 typ host", false},
        {"candidate:1 1 UDP 2130706431 192.0.2.10 65536 typ host", false},
        {"candidate:1 1 UDP 2130706431 host.example 49170 typ host", false},
        // The address parser takes the short dotted forms: 192.0.2 is 192.0.0.2.
        {"candidate:1 1 UDP 2130706431 192.0.2 49170 typ host", true},
        {"candidate:1 1 UDP 2130706431 0.0.0.0 9 typ host", false},
        {"candidate:1 1 UDP 2130706431 :: 9 typ host", false},
    };
    for (const row& r : rows) {
        ice::ref<ice::candidate> c = host("198.51.100.1", 7);
        c->peer_reflexive_priority = 99;
        const std::string before = std_text(c->to_string(0));
        EXPECT_EQ(c->from_sdp(sdp_candidate(r.line)), r.taken) << r.line;
        if (!r.taken) {
            EXPECT_EQ(std_text(c->to_string(0)), before) << r.line;
        }
    }
    sdp::candidate empty_foundation = sdp_candidate("candidate:1 1 UDP 1 192.0.2.10 1 typ host");
    empty_foundation.foundation.clear();
    EXPECT_FALSE(ice::candidate::create()->from_sdp(empty_foundation));

    // Only the fields of the line are kept; the related address and the extensions are not read.
    ice::ref<ice::candidate> c = reflexive(host("192.0.2.1", 1), "198.51.100.1", 2);
    ASSERT_TRUE(c->from_sdp(sdp_candidate("candidate:xY 2 UDP 1694498815 2001:db8::7 5000 typ srflx "
                                          "raddr 192.0.2.1 rport 9 network-cost 10")));
    EXPECT_EQ(std_text(c->foundation), "xY");
    EXPECT_EQ(c->component, 2);
    EXPECT_EQ(c->type, ice::candidate_type::server_reflexive);
    EXPECT_EQ(c->priority, 1694498815u);
    EXPECT_EQ(c->peer_reflexive_priority, 0u);
    EXPECT_TRUE(c->address == ip("2001:db8::7", 5000));
    EXPECT_TRUE(c->related_address.empty());
    EXPECT_TRUE(c->server_address.empty());
    EXPECT_FALSE(c->base);
}

TEST(IceCandidates, CandidatesWriteTheirSdpLinesAndRemoteCandidateEntries)
{
    const ice::ref<ice::candidate> h = host("192.0.2.1", 5000);
    const ice::ref<ice::candidate> r = reflexive(h, "198.51.100.7", 40000);
    const ice::ref<ice::candidate> v6 = host("2001:db8::1", 5002, 2, 0);
    sdp::session_description d;
    d.version = "0";
    d.session_name = "-";
    d.media.emplace_back(new sdp::media_description());
    sdp::media_description& m = *d.media[0];
    m.line = {"audio", "5000", "", "RTP/AVP", {qor::string("0")}};
    for (const auto& c : {h, r, v6})
        c->add_to_sdp(m);
    h->add_remote_candidate_to_sdp(m);
    v6->add_remote_candidate_to_sdp(m);
    const std::string written = std_text(d.to_string());
    const std::string expected = "a=candidate:" + std_text(h->foundation) +
                                 " 1 UDP 2130706431 192.0.2.1 5000 typ host\r\n"
                                 "a=candidate:" +
                                 std_text(r->foundation) +
                                 " 1 UDP 1694498815 198.51.100.7 40000 typ srflx raddr 192.0.2.1 rport 5000\r\n"
                                 "a=candidate:" +
                                 std_text(v6->foundation) +
                                 " 2 UDP 2113929470 2001:DB8:0:0:0:0:0:1 5002 typ host\r\n"
                                 "a=remote-candidates:1 192.0.2.1 5000 2 2001:DB8:0:0:0:0:0:1 5002\r\n";
    EXPECT_NE(written.find(expected), std::string::npos) << written;

    // What was written reads back into equal records.
    ice::candidate_list back;
    back.assign_from_sdp(m.attributes.ice.candidates);
    ASSERT_EQ(back.size(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const ice::candidate& original = *(i == 0 ? h : i == 1 ? r : v6);
        EXPECT_EQ(back[i]->foundation, original.foundation);
        EXPECT_EQ(back[i]->priority, original.priority);
        EXPECT_EQ(back[i]->type, original.type);
        EXPECT_TRUE(back[i]->address == original.address);
    }
    // Writing over a filled record leaves nothing of it.
    sdp::candidate reused = sdp_candidate("candidate:9 1 UDP 1 192.0.2.9 9 typ relay raddr 1.2.3.4 rport 1 x y");
    h->to_sdp(reused);
    EXPECT_TRUE(reused.related_address.empty() && reused.related_port.empty() && reused.extensions.empty());
}

TEST(IceCandidateLists, ReadingFromSdpDropsRefusedCandidatesInOrder)
{
    ice::candidate_list list;
    list.push_back(host("192.0.2.99", 1));
    const sdp::candidate lines[] = {
        sdp_candidate("candidate:a 1 UDP 2130706431 192.0.2.1 1000 typ host"),
        sdp_candidate("candidate:b 1 TCP 2130706431 192.0.2.2 1000 typ host"),
        sdp_candidate("candidate:c 2 UDP 2130706430 192.0.2.3 1001 typ host"),
        sdp_candidate("candidate:d 1 UDP 2130706431 example.org 1000 typ host"),
        sdp_candidate("candidate:e 1 UDP 1694498815 198.51.100.7 2000 typ srflx raddr 192.0.2.1 rport 1000"),
    };
    list.assign_from_sdp(qor::array_const_ref<sdp::candidate>(lines, 5));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(std_text(list[0]->foundation), "a");
    EXPECT_EQ(std_text(list[1]->foundation), "c");
    EXPECT_EQ(std_text(list[2]->foundation), "e");
    list.truncate(2);
    ASSERT_EQ(list.size(), 1);
    list.truncate(5);
    EXPECT_TRUE(list.empty());
}

TEST(IceCandidateLists, RedundantCandidatesLeaveTheHigherPriorityOneInTheEarlierPlace)
{
    const ice::ref<ice::candidate> base = host("192.0.2.1", 5000);
    const ice::ref<ice::candidate> low = host("192.0.2.7", 7000, 1, 10);
    const ice::ref<ice::candidate> high = host("192.0.2.7", 7000, 1, 20);
    const ice::ref<ice::candidate> equal = host("192.0.2.7", 7000, 1, 10);
    const ice::ref<ice::candidate> other_port = host("192.0.2.7", 7001, 1, 30);
    const ice::ref<ice::candidate> with_base = reflexive(base, "192.0.2.7", 7000);
    struct row
    {
        const char* what;
        std::vector<ice::ref<ice::candidate>> in;
        std::vector<ice::ref<ice::candidate>> out;
    };
    const row rows[] = {
        {"a later higher priority moves forward", {low, other_port, high}, {high, other_port}},
        {"a later lower priority goes", {high, low}, {high}},
        {"of equal priorities the earlier stays", {low, equal}, {low}},
        {"three of one address", {low, equal, high}, {high}},
        {"another base is no duplicate", {low, with_base}, {low, with_base}},
        {"another port is no duplicate", {low, other_port}, {low, other_port}},
        {"one candidate", {low}, {low}},
    };
    for (const row& r : rows) {
        ice::candidate_list list;
        for (const auto& c : r.in)
            list.push_back(c);
        list.remove_redundant();
        ASSERT_EQ(size_t(list.size()), r.out.size()) << r.what;
        for (size_t i = 0; i < r.out.size(); ++i)
            EXPECT_TRUE(list[int32_t(i)] == r.out[i]) << r.what << " at " << i;
    }
}

TEST(IceCandidateLists, TheDefaultCandidateIsTheFirstOfTheHighestMerit)
{
    const ice::ref<ice::candidate> h = host("192.0.2.1", 5000);
    const ice::ref<ice::candidate> h2 = host("192.0.2.2", 5000);
    const ice::ref<ice::candidate> s = reflexive(h, "198.51.100.7", 40000);
    const ice::ref<ice::candidate> relay = make(ice::candidate_type::relayed, "203.0.113.5", 50000);
    const ice::ref<ice::candidate> relay2 = make(ice::candidate_type::relayed, "203.0.113.5", 50000, 2);
    const ice::ref<ice::candidate> peer = make(ice::candidate_type::peer_reflexive, "198.51.100.8", 1);
    ice::default_candidate_merits prefer_host;
    prefer_host.host = 5;
    struct row
    {
        const char* what;
        std::vector<ice::ref<ice::candidate>> list;
        ice::default_candidate_merits merits;
        int32_t component;
        int32_t index;
    };
    const row rows[] = {
        {"relayed beats reflexive beats host", {h, s, relay}, {}, 1, 2},
        {"reflexive beats host", {h, s}, {}, 1, 1},
        {"equal merits: the first", {h, h2}, {}, 1, 0},
        {"merits of the settings", {s, relay, h}, prefer_host, 1, 2},
        {"other components are not looked at", {h, relay2}, {}, 1, 0},
        {"peer-reflexive candidates are never chosen", {peer, peer}, {}, 1, 2},
        {"no candidate of the component", {h, s}, {}, 2, 2},
        {"an empty list", {}, {}, 1, 0},
    };
    for (const row& r : rows) {
        ice::candidate_list list;
        for (const auto& c : r.list)
            list.push_back(c);
        EXPECT_EQ(list.find_default(r.component, r.merits), r.index) << r.what;
    }

    ice::default_candidate_merits a;
    ice::default_candidate_merits b{7, 8, 9};
    EXPECT_FALSE(a == b);
    a.swap(b);
    EXPECT_TRUE(a == (ice::default_candidate_merits{7, 8, 9}));
    EXPECT_TRUE(b == ice::default_candidate_merits());
}

TEST(IceCandidateLists, RemoteCandidateEntriesNeedAComponentPortAndNumericAddress)
{
    const sdp::remote_candidate entries[] = {
        {"1", "192.0.2.1", "5000"}, {"0", "192.0.2.2", "5000"},   {"257", "192.0.2.3", "5000"},
        {"2", "2001:db8::1", "9"},  {"1", "example.org", "5000"}, {"1", "192.0.2.4", "0"},
        {"256", "192.0.2.5", "+7"}, {"1 ", "192.0.2.6", "5000"},  {"1", "0.0.0.0", "9"},
    };
    ice::remote_candidate_list list;
    list.push_back({9, ip("198.51.100.1", 1)});
    list.assign_from_sdp(qor::array_const_ref<sdp::remote_candidate>(entries, 9));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].component, 1);
    EXPECT_TRUE(list[0].address == ip("192.0.2.1", 5000));
    EXPECT_EQ(list[1].component, 2);
    EXPECT_TRUE(list[1].address == ip("2001:db8::1", 9));
    EXPECT_EQ(list[2].component, 256);
    EXPECT_TRUE(list[2].address == ip("192.0.2.5", 7));

    address a;
    for (const char* refused : {"localhost", "", "0.0.0.0", "::", "[::1]", "1.2.3.4:5"})
        EXPECT_FALSE(ice::parse_numeric_address(a, refused)) << refused;
    EXPECT_TRUE(a.empty());
}

// --- Pairs and check lists ---------------------------------------------------------------------------

TEST(IcePairs, PairPrioritiesMatchAnIndependentComputationInBothRoles)
{
    using wide = unsigned __int128;
    std::mt19937 random(44);
    std::uniform_int_distribution<uint32_t> priority(1, 0x7FFFFFFF);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t local = i == 0 ? 77 : priority(random);
        const uint32_t remote = i == 0 ? 77 : i % 7 == 0 ? local : priority(random);
        ice::ref<ice::candidate> l = host("192.0.2.1", 1);
        ice::ref<ice::candidate> r = host("192.0.2.2", 2);
        l->priority = local;
        r->priority = remote;
        for (ice::role role : {ice::role::controlling, ice::role::controlled}) {
            const wide g = role == ice::role::controlling ? local : remote;
            const wide d = role == ice::role::controlling ? remote : local;
            const wide expected = (g < d ? g : d) * (wide(1) << 32) + 2 * (g > d ? g : d) + (g > d ? 1 : 0);
            const ice::ref<ice::candidate_pair> p = ice::candidate_pair::create(l, r, role);
            ASSERT_EQ(p->priority, uint64_t(expected)) << local << " " << remote << " " << int(role);
        }
    }
    // The tie bit: the controlling side's higher priority counts one more.
    EXPECT_EQ(ice::pair_priority(10, 5), (uint64_t(5) << 32) + 21);
    EXPECT_EQ(ice::pair_priority(5, 10), (uint64_t(5) << 32) + 20);
    EXPECT_EQ(ice::pair_priority(5, 5), (uint64_t(5) << 32) + 10);
}

TEST(IcePairs, ANewPairIsFrozenWithJoinedFoundationsAndAnEmptyCheck)
{
    const ice::ref<ice::candidate> l = host("192.0.2.1", 1);
    const ice::ref<ice::candidate> r = host("192.0.2.2", 2);
    const ice::ref<ice::candidate_pair> p = ice::candidate_pair::create(l, r, ice::role::controlled);
    EXPECT_EQ(std_text(p->foundation), std_text(l->foundation) + std_text(r->foundation));
    EXPECT_EQ(p->state, ice::pair_state::frozen);
    EXPECT_FALSE(p->nominated);
    EXPECT_EQ(p->check_role, ice::role::controlling);
    EXPECT_TRUE(p->check_id == qor::network::stun::transaction_id());
    EXPECT_EQ(std_text(qor::network::stun::transaction_id_to_string(p->check_id)), std::string(24, '0'));
    EXPECT_FALSE(p->generating_pair);
    EXPECT_TRUE(p->local == l && p->remote == r);
    EXPECT_NE(l->id(), r->id());
    EXPECT_GT(p->id(), r->id());
}

// The pairs of a list as (local, remote) identity pairs in order.
std::vector<std::pair<const ice::candidate*, const ice::candidate*>> endpoints(const ice::pair_list& list)
{
    std::vector<std::pair<const ice::candidate*, const ice::candidate*>> out;
    for (const auto& p : list)
        out.emplace_back(p->local.get(), p->remote.get());
    return out;
}

TEST(IceCheckLists, FormingReplacesReflexiveCandidatesByTheirBasesAndPrunesDuplicates)
{
    const ice::ref<ice::candidate> h = host("192.0.2.1", 5000);
    const ice::ref<ice::candidate> s = reflexive(h, "198.51.100.7", 40000);
    const ice::ref<ice::candidate> remote = host("203.0.113.20", 6000);
    ice::candidate_list local;
    local.push_back(s);
    local.push_back(h);
    ice::candidate_list remotes;
    remotes.push_back(remote);
    const ice::pair_list pairs = ice::form_check_list(local, remotes, ice::role::controlling);
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_TRUE(pairs[0]->local == h);
    EXPECT_TRUE(pairs[0]->remote == remote);
    // The host pair had the higher priority and keeps it.
    EXPECT_EQ(pairs[0]->priority, ice::pair_priority(h->priority, remote->priority));
    EXPECT_EQ(std_text(pairs[0]->foundation), std_text(h->foundation) + std_text(remote->foundation));
}

TEST(IceCheckLists, FormingPairsEqualComponentsAndFamiliesInDescendingPriority)
{
    const ice::ref<ice::candidate> h4 = host("192.0.2.1", 5000, 1, 100);
    const ice::ref<ice::candidate> h4b = host("192.0.2.1", 5001, 2, 100);
    const ice::ref<ice::candidate> h6 = host("2001:db8::1", 5000, 1, 200);
    const ice::ref<ice::candidate> r4 = host("203.0.113.20", 6000, 1, 300);
    const ice::ref<ice::candidate> r4b = host("203.0.113.20", 6001, 2, 300);
    const ice::ref<ice::candidate> r6 = host("2001:db8::2", 6000, 1, 50);
    const ice::ref<ice::candidate> relay = make(ice::candidate_type::relayed, "203.0.113.5", 7000);
    ice::candidate_list local;
    for (const auto& c : {h4, h4b, h6})
        local.push_back(c);
    ice::candidate_list remote;
    for (const auto& c : {r4, r6, r4b, relay})
        remote.push_back(c);
    const ice::pair_list pairs = ice::form_check_list(local, remote, ice::role::controlled);
    // IPv6 meets IPv6 only, component 2 meets component 2 only.
    std::set<std::pair<const ice::candidate*, const ice::candidate*>> expected = {
        {h4.get(), r4.get()}, {h4.get(), relay.get()}, {h4b.get(), r4b.get()}, {h6.get(), r6.get()}};
    const auto got = endpoints(pairs);
    EXPECT_EQ(std::set(got.begin(), got.end()), expected);
    std::set<std::string> ids;
    for (int32_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(pairs[i - 1]->priority, pairs[i]->priority);
        }
        EXPECT_EQ(pairs[i]->priority, pairs[i]->compute_priority(ice::role::controlled));
        EXPECT_EQ(pairs[i]->state, ice::pair_state::frozen);
        EXPECT_EQ(std::memcmp(pairs[i]->check_id.bytes, qor::network::stun::magic_cookie, 4), 0);
        ids.insert(std_text(qor::network::stun::transaction_id_to_string(pairs[i]->check_id)));
    }
    // Fresh transaction ids: four different ones, none of them the empty id.
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.count(std::string(24, '0')), 0u);

    EXPECT_TRUE(ice::form_check_list(ice::candidate_list(), remote, ice::role::controlling).empty());
}

ice::pair_list pairs_with(const std::vector<uint64_t>& priorities)
{
    ice::pair_list list;
    for (uint64_t priority : priorities) {
        ice::ref<ice::candidate_pair> p =
            ice::candidate_pair::create(host("192.0.2.1", 1), host("192.0.2.2", 2), ice::role::controlling);
        p->priority = priority;
        list.push_back(std::move(p));
    }
    return list;
}

std::vector<uint64_t> priorities_of(const ice::pair_list& list)
{
    std::vector<uint64_t> out;
    for (const auto& p : list)
        out.push_back(p->priority);
    return out;
}

TEST(IceCheckLists, HeapSortOrdersByTheComparison)
{
    std::mt19937 random(7);
    for (int n : {0, 1, 2, 3, 8, 31, 160}) {
        std::vector<uint64_t> priorities;
        for (int i = 0; i < n; ++i)
            priorities.push_back(random() % 20);
        ice::pair_list list = pairs_with(priorities);
        std::vector<const ice::candidate_pair*> before;
        for (const auto& p : list)
            before.push_back(p.get());
        ice::sort_by_priority(list, ice::compare_priority);
        std::vector<uint64_t> sorted = priorities;
        std::sort(sorted.rbegin(), sorted.rend());
        EXPECT_EQ(priorities_of(list), sorted) << n;
        // A permutation: every pair once.
        std::vector<const ice::candidate_pair*> after;
        for (const auto& p : list)
            after.push_back(p.get());
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after);

        ice::sort_by_priority(list, [](const ice::candidate_pair& a, const ice::candidate_pair& b) {
            return -ice::compare_priority(a, b);
        });
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(priorities_of(list), sorted) << n;
    }
}

TEST(IceCheckLists, RecomputingPrioritiesForTheOtherRoleSortsAgain)
{
    const ice::ref<ice::candidate> a = host("192.0.2.1", 1, 1, 10);
    const ice::ref<ice::candidate> b = host("192.0.2.2", 1, 1, 20);
    const ice::ref<ice::candidate> c = host("192.0.2.3", 1, 1, 30);
    ice::check_list list;
    list.pairs.push_back(ice::candidate_pair::create(a, c, ice::role::controlling));
    list.pairs.push_back(ice::candidate_pair::create(b, b, ice::role::controlling));
    list.recompute_priorities(ice::role::controlled);
    ASSERT_EQ(list.pairs.size(), 2);
    for (const auto& p : list.pairs)
        EXPECT_EQ(p->priority, p->compute_priority(ice::role::controlled));
    EXPECT_GE(list.pairs[0]->priority, list.pairs[1]->priority);
    EXPECT_EQ(ice::compare_priority(*list.pairs[0], *list.pairs[1]), -1);
    EXPECT_EQ(ice::compare_priority(*list.pairs[1], *list.pairs[0]), 1);
    EXPECT_EQ(ice::compare_priority(*list.pairs[0], *list.pairs[0]), 0);
}

TEST(IcePairLists, InsertingByPriorityGoesAfterEqualPriorities)
{
    ice::pair_list list = pairs_with({9, 5, 5, 1});
    ice::pair_list extra = pairs_with({5, 5, 10, 0});
    EXPECT_EQ(list.insert_by_priority(extra[0]), 3);
    EXPECT_EQ(list.insert_by_priority(extra[1]), 4);
    EXPECT_EQ(list.insert_by_priority(extra[2]), 0);
    EXPECT_EQ(list.insert_by_priority(extra[3]), 7);
    EXPECT_EQ(priorities_of(list), (std::vector<uint64_t>{10, 9, 5, 5, 5, 5, 1, 0}));
    EXPECT_TRUE(list[4] == extra[0] && list[5] == extra[1]);
}

TEST(IcePairLists, UnfreezingAndStateQueries)
{
    const ice::ref<ice::candidate> l1 = host("192.0.2.1", 1);
    const ice::ref<ice::candidate> l2 = host("192.0.2.1", 2, 2);
    const ice::ref<ice::candidate> other = host("192.0.2.9", 3);
    const ice::ref<ice::candidate> r1 = host("203.0.113.1", 1);
    const ice::ref<ice::candidate> r2 = host("203.0.113.1", 2, 2);
    ice::pair_list list;
    list.push_back(ice::candidate_pair::create(l2, r2, ice::role::controlling));
    list.push_back(ice::candidate_pair::create(l1, r1, ice::role::controlling));
    list.push_back(ice::candidate_pair::create(l1, r1, ice::role::controlling));
    list.push_back(ice::candidate_pair::create(other, r1, ice::role::controlling));
    list[2]->state = ice::pair_state::failed;
    list[3]->state = ice::pair_state::failed;

    EXPECT_TRUE(ice::pair_list().all_finished());
    EXPECT_TRUE(ice::pair_list().all_frozen());
    EXPECT_FALSE(ice::pair_list().has_waiting());
    EXPECT_FALSE(list.all_frozen());
    EXPECT_FALSE(list.has_waiting());

    list.unfreeze_first_of_each_foundation();
    // Component 2 is left alone; the first of a foundation becomes waiting whatever its state.
    EXPECT_EQ(list[0]->state, ice::pair_state::frozen);
    EXPECT_EQ(list[1]->state, ice::pair_state::waiting);
    EXPECT_EQ(list[2]->state, ice::pair_state::failed);
    EXPECT_EQ(list[3]->state, ice::pair_state::waiting);
    EXPECT_TRUE(list.has_waiting());
    EXPECT_TRUE(list.find_first_in_state(ice::pair_state::waiting) == list[1]);
    EXPECT_FALSE(list.find_first_in_state(ice::pair_state::succeeded));

    list.unfreeze_foundation(text(list[0]->foundation).slice(1));
    EXPECT_EQ(list[0]->state, ice::pair_state::frozen);
    list.unfreeze_foundation(list[0]->foundation);
    EXPECT_EQ(list[0]->state, ice::pair_state::waiting);

    for (const auto& p : list)
        p->state = ice::pair_state::succeeded;
    list[2]->state = ice::pair_state::failed;
    EXPECT_TRUE(list.all_finished());
    list[0]->state = ice::pair_state::in_progress;
    EXPECT_FALSE(list.all_finished());

    EXPECT_TRUE(list.has_component(2));
    EXPECT_FALSE(list.has_component(3));
    EXPECT_FALSE(list.find_nominated(1));
    list[1]->nominated = true;
    list[3]->nominated = true;
    list[0]->nominated = true;
    EXPECT_TRUE(list.find_nominated(1) == list[1]);
    EXPECT_TRUE(list.find_last_nominated(1) == list[3]);
    EXPECT_TRUE(list.find_last_nominated(2) == list[0]);
    EXPECT_FALSE(list.find_last_nominated(3));
}

TEST(IcePairLists, ANewListInheritsStatesAndTheValidListMovesToItsPairs)
{
    const ice::ref<ice::candidate> l1 = host("192.0.2.1", 1000);
    const ice::ref<ice::candidate> l2 = host("192.0.2.1", 1001, 2);
    const ice::ref<ice::candidate> r1 = host("203.0.113.1", 2000);
    const ice::ref<ice::candidate> r2 = host("203.0.113.1", 2001, 2);
    ice::pair_list older;
    older.push_back(ice::candidate_pair::create(l1, r1, ice::role::controlling));
    older.push_back(ice::candidate_pair::create(l2, r2, ice::role::controlling));
    older[0]->state = ice::pair_state::succeeded;
    older[0]->check_id.bytes[15] = 0x5A;
    older[0]->check_role = ice::role::controlled;
    older[1]->state = ice::pair_state::in_progress;
    older[1]->check_id.bytes[4] = 0x11;

    // The valid list holds the checked pair itself and a pair its check produced.
    const ice::ref<ice::candidate_pair> produced =
        ice::candidate_pair::create(l1, host("198.51.100.50", 3000), ice::role::controlling);
    produced->generating_pair = older[0];
    ice::pair_list valid;
    valid.push_back(older[0]);
    valid.push_back(produced);

    // New records with equal addresses; the remote component is not compared.
    ice::ref<ice::candidate> new_r1 = host("203.0.113.1", 2000, 5);
    ice::pair_list renewed;
    renewed.push_back(ice::candidate_pair::create(host("192.0.2.1", 1000), new_r1, ice::role::controlling));
    renewed.push_back(
        ice::candidate_pair::create(host("192.0.2.1", 1001, 2), host("203.0.113.1", 2001, 2), ice::role::controlling));
    renewed.push_back(
        ice::candidate_pair::create(host("192.0.2.1", 1000), host("203.0.113.1", 2999), ice::role::controlling));
    renewed.inherit_states(valid, older, ice::pair_state::waiting);

    EXPECT_EQ(renewed[0]->state, ice::pair_state::succeeded);
    EXPECT_TRUE(renewed[0]->check_id == older[0]->check_id);
    EXPECT_EQ(renewed[0]->check_role, ice::role::controlled);
    EXPECT_EQ(renewed[1]->state, ice::pair_state::in_progress);
    EXPECT_TRUE(renewed[1]->check_id == older[1]->check_id);
    EXPECT_EQ(renewed[2]->state, ice::pair_state::waiting);
    EXPECT_TRUE(renewed[2]->check_id == qor::network::stun::transaction_id());
    ASSERT_EQ(valid.size(), 2);
    EXPECT_TRUE(valid[0] == renewed[0]);
    EXPECT_TRUE(valid[1] == produced);
    EXPECT_TRUE(produced->generating_pair == renewed[0]);
}

// --- Credentials ---------------------------------------------------------------------------------------

TEST(IceCredentials, GeneratedCredentialsAreUpperCaseHexAndFresh)
{
    ice::credentials a;
    ice::credentials b;
    a.generate();
    b.generate();
    EXPECT_EQ(a.ufrag.size(), 6);
    EXPECT_EQ(a.password.size(), 32);
    for (const qor::string* t : {&a.ufrag, &a.password})
        for (char c : *t)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
    EXPECT_FALSE(a.ufrag == b.ufrag && a.password == b.password);
    EXPECT_TRUE(a.is_conforming());
    ice::credentials copy;
    copy = a;
    EXPECT_TRUE(copy.ufrag == a.ufrag && copy.password == a.password);
}

TEST(IceCredentials, ReadingTakesMediaValuesBeforeSessionValuesAndOnlyConformingPairs)
{
    struct row
    {
        const char* what;
        const char* media_ufrag;
        const char* media_pwd;
        const char* session_ufrag;
        const char* session_pwd;
        bool taken;
        const char* ufrag;
    };
    const char* pwd22 = "abcdefghijklmnopqrstuv";
    const row rows[] = {
        {"media level", "mufr", pwd22, "sess-ufrag", "", true, "mufr"},
        {"session level", "", "", "sufr", pwd22, true, "sufr"},
        {"mixed levels", "mufr", "", "", pwd22, true, "mufr"},
        {"a short media ufrag hides a long session one", "abc", pwd22, "abcdefgh", pwd22, false, "old!"},
        {"a short password", "mufr", "abcdefghijklmnopqrstu", "", "", false, "old!"},
        {"nothing", "", "", "", "", false, "old!"},
    };
    for (const row& r : rows) {
        sdp::media_ice media;
        media.ufrag = r.media_ufrag;
        media.pwd = r.media_pwd;
        sdp::session_ice session;
        session.ufrag = r.session_ufrag;
        session.pwd = r.session_pwd;
        ice::credentials c;
        c.ufrag = "old!";
        c.password = "old password";
        EXPECT_EQ(c.from_sdp(media, session), r.taken) << r.what;
        EXPECT_EQ(std_text(c.ufrag), r.ufrag) << r.what;
        EXPECT_EQ(std_text(c.password), r.taken ? pwd22 : "old password") << r.what;
    }
}
} // namespace
