// Our candidate lines as another ICE implementation reads them.
#include "protocols/qor_net_ice.h"

#include "qor_test_ice.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>
#include <nice/agent.h>

#include <string>
#include <vector>

namespace
{
namespace ice = qor::network::ice;
namespace sdp = qor::sdp;
using qor_test::std_text;

// Our candidate of the type; the reflexive and relayed ones related to 192.0.2.1:5000.
ice::ref<ice::candidate> candidate(ice::candidate_type type, const char* numeric, uint16_t port, int32_t component,
                                   uint32_t local_preference)
{
    ice::ref<ice::candidate> c = qor::test::ice::make(type, numeric, port, component, local_preference);
    if (type != ice::candidate_type::host)
        c->related_address = qor::test::ice::ip("192.0.2.1", 5000);
    return c;
}

// The "a=candidate:" lines of a description that holds the candidates, without their line ends.
std::vector<std::string> candidate_lines(const std::vector<ice::ref<ice::candidate>>& candidates)
{
    sdp::session_description d;
    d.version = "0";
    d.session_name = "-";
    d.media.emplace_back(new sdp::media_description());
    d.media[0]->line = {"audio", "5000", "", "RTP/AVP", {qor::string("0")}};
    for (const auto& c : candidates)
        c->add_to_sdp(*d.media[0]);
    const std::string written = std_text(d.to_string());
    std::vector<std::string> lines;
    for (size_t at = written.find("a=candidate:"); at != std::string::npos; at = written.find("a=candidate:", at)) {
        const size_t end = written.find("\r\n", at);
        lines.push_back(written.substr(at, end - at));
        at = end;
    }
    return lines;
}

NiceCandidateType nice_type(ice::candidate_type type)
{
    switch (type) {
    case ice::candidate_type::host:
        return NICE_CANDIDATE_TYPE_HOST;
    case ice::candidate_type::server_reflexive:
        return NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
    case ice::candidate_type::peer_reflexive:
        return NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
    default:
        return NICE_CANDIDATE_TYPE_RELAYED;
    }
}

TEST(IceInterop, LibniceReadsOurCandidateLinesToTheSameCandidates)
{
    const std::vector<ice::ref<ice::candidate>> ours = {
        candidate(ice::candidate_type::host, "192.0.2.1", 5000, 1, 65535),
        candidate(ice::candidate_type::host, "192.0.2.1", 5001, 2, 65535),
        candidate(ice::candidate_type::host, "2001:db8::1", 5002, 1, 40000),
        candidate(ice::candidate_type::server_reflexive, "198.51.100.7", 40000, 1, 65535),
        candidate(ice::candidate_type::peer_reflexive, "198.51.100.8", 40001, 2, 1),
        candidate(ice::candidate_type::relayed, "203.0.113.5", 50000, 1, 0),
    };
    const std::vector<std::string> lines = candidate_lines(ours);
    ASSERT_EQ(lines.size(), ours.size());

    NiceAgent* agent = nice_agent_new(nullptr, NICE_COMPATIBILITY_RFC5245);
    ASSERT_NE(agent, nullptr);
    const guint stream = nice_agent_add_stream(agent, 2);
    for (size_t i = 0; i < lines.size(); ++i) {
        const ice::candidate& c = *ours[i];
        NiceCandidate* read = nice_agent_parse_remote_candidate_sdp(agent, stream, lines[i].c_str());
        ASSERT_NE(read, nullptr) << lines[i];
        EXPECT_EQ(std::string(read->foundation), std_text(c.foundation)) << lines[i];
        EXPECT_EQ(read->component_id, guint(c.component)) << lines[i];
        EXPECT_EQ(read->priority, c.priority) << lines[i];
        EXPECT_EQ(read->transport, NICE_CANDIDATE_TRANSPORT_UDP) << lines[i];
        EXPECT_EQ(read->type, nice_type(c.type)) << lines[i];
        char address[NICE_ADDRESS_STRING_LEN];
        nice_address_to_string(&read->addr, address);
        ice::ref<ice::candidate> back = ice::candidate::create();
        EXPECT_TRUE(ice::parse_numeric_address(back->address, address)) << address;
        back->address.port = uint16_t(nice_address_get_port(&read->addr));
        EXPECT_TRUE(back->address == c.address) << lines[i] << " read as " << address;
        if (c.type != ice::candidate_type::host) {
            nice_address_to_string(&read->base_addr, address);
            EXPECT_EQ(std::string(address), "192.0.2.1") << lines[i];
            EXPECT_EQ(nice_address_get_port(&read->base_addr), 5000u) << lines[i];
        }
        nice_candidate_free(read);
    }
    g_object_unref(agent);
}
} // namespace
