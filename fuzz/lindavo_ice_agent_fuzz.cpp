// Fuzzes the ICE agent of an RTP session whose audio and video streams run checks with a scripted peer over
// the tests' fake networks: each step is a tick, or a STUN message from the bytes (a whole datagram, or class,
// method, transaction and attributes) for one stream, from a known or an unknown address, signed with the key
// the agent expects or with another. Responses may take the transaction of a check the agent sent. After every
// step the pairs and lists hold only their states, and a completed list has its selected pairs.
#include "Rtp_TestIce.h"
#include "qor_fuzz_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace rtp_test::ice_test;
using rtp_test::FakeNetwork;
using rtp_test::text;

const char* const remotes[] = {"198.51.100.1:6000", "198.51.100.1:6001", "198.51.100.1:6002", "198.51.100.1:6003",
                               "203.0.113.5:7000"};
const char* const locals[] = {"192.0.2.10:4000", "192.0.2.10:4001", "192.0.2.10:5000", "192.0.2.10:5001",
                              "192.0.2.99:4000"};

void checkList(const ice::local_info& local)
{
    QOR_FUZZ_CHECK(int32_t(local.checks.state) >= 0 && int32_t(local.checks.state) <= 2);
    for (const PairRef& p : local.checks.pairs)
        QOR_FUZZ_CHECK(int32_t(p->state) >= 0 && int32_t(p->state) <= 4);
    for (const PairRef& p : local.valid_list)
        QOR_FUZZ_CHECK(int32_t(p->state) >= 0 && int32_t(p->state) <= 4);
    if (local.checks.state == ListState::completed)
        QOR_FUZZ_CHECK(local.selected_rtp && local.selected_rtp->nominated);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 13))
        return 0;
    qor_fuzz::input_cursor in(data, size);
    IceSession a(in.take_byte() & 1);
    IceProbe::local(*a.s, true).local_candidates.push_back(candidate(1, "192.0.2.10:5000", "V"));
    IceProbe::local(*a.s, true).local_candidates.push_back(candidate(2, "192.0.2.10:5001", "V"));
    a.exchange(theirs(), theirs(1, "198.51.100.1:6002", "198.51.100.1:6003"));
    std::vector<Packet> ours;
    while (!in.empty()) {
        const uint8_t op = in.take_byte();
        if ((op & 7) == 0) {
            IceProbe::tick(*a.s);
        } else {
            const bool video = (op & 8) != 0;
            const uint8_t where = in.take_byte();
            const uint8_t length = in.take_byte();
            std::vector<unsigned char> bytes;
            for (uint8_t i = 0; i < length && !in.empty(); ++i)
                bytes.push_back(in.take_byte());
            stun::message m;
            qor::array<unsigned char> covered;
            const bool whole =
                (op & 0x10) != 0 &&
                m.parse(covered, qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size())));
            if (!whole) {
                m = stun::message();
                m.kind = stun::message_class(where >> 6);
                m.method = (op & 0x20) ? stun::message_method::allocate : stun::message_method::binding;
                if ((op & 0x40) && !ours.empty())
                    m.id = ours[where % ours.size()]->message.id;
                else
                    m.id.bytes[15] = where;
                if (m.kind == stun::message_class::request)
                    setText(m, stun::attribute_type::username,
                            text(IceProbe::local(*a.s, video).local_credentials.ufrag) + ":" + theirUfrag);
                // Attributes as type, length and value triples from the bytes.
                for (size_t i = 0; i + 2 <= bytes.size();) {
                    const uint16_t type = uint16_t(0x0020 + bytes[i] % 0x10) | (bytes[i] & 0x80 ? 0x8000 : 0);
                    const size_t n = std::min<size_t>(bytes[i + 1] % 12, bytes.size() - i - 2);
                    setBytes(m, stun::attribute_type(type),
                             std::vector<unsigned char>(bytes.begin() + long(i) + 2, bytes.begin() + long(i + 2 + n)));
                    i += 2 + n;
                }
            }
            const bool request = m.kind == stun::message_class::request;
            const std::string key = (op & 0x80) ? std::string("a-key-the-agent-never-expects")
                                    : request   ? text(IceProbe::local(*a.s, video).local_credentials.password)
                                                : std::string(theirPassword);
            const int32_t component = 1 + ((where >> 3) & 1);
            IceProbe::process(*a.s, video,
                              received(m, key, at(locals[(where >> 3) % 5]), at(remotes[where % 5]), component));
        }
        for (FakeNetwork* network : {a.f.audioNetwork, a.f.videoNetwork}) {
            for (Packet& p : network->iceSent)
                if (p->message.kind == stun::message_class::request)
                    ours.push_back(std::move(p));
            network->iceSent.clear();
        }
        if (ours.size() > 64)
            ours.erase(ours.begin(), ours.begin() + 32);
        checkList(IceProbe::local(*a.s, false));
        checkList(IceProbe::local(*a.s, true));
    }
    return 0;
}
