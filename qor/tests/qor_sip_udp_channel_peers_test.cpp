// The UDP channel and its public-address discovery against real SIP and STUN servers on 127.0.0.1.
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_stun_servers.h"

#include "protocols/qor_net_stun.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace stun = qor::network::stun;
using bytes = qor::array<unsigned char>;

// kamailio as the SIP server of the channel tests: a registrar on UDP that answers STUN on its SIP port.
struct KamailioWithStun : ::testing::Test
{
    qor::test::temp_folder folder;
    // Declared after the folder because its initializer takes it; members are destroyed in reverse
    // order, so the peer goes before the folder.
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};

    // A fatal failure here keeps googletest from running the test body, so a test never talks to a
    // server that did not start.
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "stun.so");
        ASSERT_FALSE(modules.empty()) << "kamailio's stun module is not installed";
        // The port must be known before the start, since the configuration names it.
        folder.write("kamailio.cfg", qor::test::kamailio_udp_registrar_config(modules, kamailio.port(), true));
        ASSERT_TRUE(kamailio.start());
    }
};

TEST_F(KamailioWithStun, AnswersBindingOnItsSipPortWithOurAddress)
{
    qor::test::stun_client client(kamailio.port());
    const stun::message request = qor::test::new_stun_message(stun::message_method::binding);
    bytes wire;
    request.write_without_integrity(wire, true);
    stun::message answer;
    bytes covered;
    ASSERT_TRUE(client.exchange(wire, answer, covered)) << kamailio.output();
    EXPECT_EQ(answer.kind, stun::message_class::success);
    EXPECT_EQ(answer.method, stun::message_method::binding);
    // STUN runs over UDP here, so only the transaction id ties an answer to its request.
    EXPECT_TRUE(answer.id == request.id);
    const stun::attribute_ref mapped = answer.find_attribute(stun::attribute_type::xor_mapped_address);
    qor::network::address ours;
    ASSERT_TRUE(stun::address_attribute::read(answer.attributes, mapped.value_offset(), mapped.length, ours));
    // XOR-MAPPED-ADDRESS carries the address masked, so the comparisons below hold only after this
    // step: port 5000 (0x1388) travels as 0x1388 ^ 0x2112 = 0x329A.
    stun::address_attribute::unxor(ours, answer.id);
    EXPECT_EQ(ours.ipv4, 0x7F000001u);
    // Nothing translates ports on loopback, so the server sees the client's own.
    EXPECT_EQ(ours.port, client.port());
}
} // namespace
