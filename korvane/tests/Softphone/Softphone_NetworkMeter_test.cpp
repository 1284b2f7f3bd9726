// The STUN network meter against a responder on 127.0.0.1 that the test drives: the probes' spacing, the figures
// from answered probes only, the early and the late finish, and who is told.
#include "Softphone/Softphone_NetworkMeter.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "protocols/qor_net_stun.h"

#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace stun = qor::network::stun;
using Softphone::NetworkConditions;
using Softphone::NetworkMeter::Stun;
using namespace std::chrono_literals;

// A UDP socket on 127.0.0.1 that answers only when told.
class Responder
{
public:
    Responder()
    {
        mSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(mSocket, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t size = sizeof local;
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&local), &size);
        mPort = ntohs(local.sin_port);
    }
    ~Responder() { ::close(mSocket); }

    qor::network::address address() const { return qor::test::loopback(mPort); }
    // The next request within the real-time wait, while the loop runs; false when none came.
    bool take(stun::transaction_id& id)
    {
        for (int tries = 0; tries < 2000; ++tries) {
            pollfd ready{mSocket, POLLIN, 0};
            if (::poll(&ready, 1, 1) == 1) {
                unsigned char bytes[1500];
                socklen_t size = sizeof mPeer;
                const ssize_t got =
                    ::recvfrom(mSocket, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&mPeer), &size);
                stun::message request;
                qor::array<unsigned char> covered;
                EXPECT_TRUE(request.parse(covered, qor::array_const_ref<unsigned char>(bytes, int32_t(got))));
                EXPECT_EQ(request.kind, stun::message_class::request);
                EXPECT_EQ(request.method, stun::message_method::binding);
                EXPECT_TRUE(request.attributes.empty());
                id = request.id;
                return true;
            }
            qor::message_loop::dispatch_one(0);
        }
        return false;
    }
    // Nothing waits: the loop runs a while and no request comes.
    bool quiet()
    {
        for (int tries = 0; tries < 20; ++tries) {
            qor::message_loop::dispatch_one(0);
            pollfd ready{mSocket, POLLIN, 0};
            if (::poll(&ready, 1, 1) == 1)
                return false;
        }
        return true;
    }
    // The answer, and the loop run until the meter has read it.
    void answer(const stun::transaction_id& id)
    {
        stun::message response;
        response.kind = stun::message_class::success;
        response.id = id;
        qor::array<unsigned char> wire;
        response.write_without_integrity(wire, false);
        send(wire);
    }
    void send(const qor::array<unsigned char>& bytes)
    {
        ASSERT_EQ(
            ::sendto(mSocket, bytes.data(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&mPeer), sizeof mPeer),
            ssize_t(bytes.size()));
        for (int tries = 0; tries < 5000 && waiting(); ++tries) {
            qor::message_loop::dispatch_one(0);
            ::usleep(200);
        }
        ASSERT_FALSE(waiting()) << "the meter never read its answer";
    }

private:
    // Whether the meter's socket still holds unread bytes, as the kernel's table says.
    bool waiting() const
    {
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(ntohs(mPeer.sin_port)));
        // The communicator's socket may be a dual-stack one.
        for (const char* name : {"/proc/net/udp", "/proc/net/udp6"}) {
            std::ifstream table(name);
            std::string line;
            std::getline(table, line);
            while (std::getline(table, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues;
                fields >> slot >> local >> remote >> state >> queues;
                if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 &&
                    queues.substr(queues.find(':') + 1) != "00000000")
                    return true;
            }
        }
        return false;
    }

    int mSocket = -1;
    uint16_t mPort = 0;
    sockaddr_in mPeer{};
};

struct MeterTest : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    Responder responder;
    Stun meter{communicator, "stun.provider.example"};
    std::vector<NetworkConditions> heard;
    int firstKey = 0;

    Stun::Completion listener()
    {
        return Stun::Completion([this](const void* key, const NetworkConditions& conditions) {
            EXPECT_EQ(key, &firstKey);
            heard.push_back(conditions);
        });
    }
    void configure(int32_t count, int32_t time, int32_t graceful)
    {
        Stun::Settings settings;
        settings.packetCount = count;
        settings.time = time;
        settings.gracefulTime = graceful;
        settings.server = responder.address();
        meter.configure(settings);
    }
};

TEST_F(MeterTest, TwentyFiveProbesFortyMillisecondsApartEndAtTheLastAnswer)
{
    EXPECT_EQ(meter.settings().packetCount, 25);
    EXPECT_EQ(meter.settings().server.port, 3478);
    EXPECT_EQ(std::string(meter.settings().server.host.data(), size_t(meter.settings().server.host.size())),
              "stun.provider.example");
    configure(25, 1000, 500);
    ASSERT_TRUE(meter.measure(&firstKey, listener()));
    // 10, 15 and 20 ms in turn: nine, eight and eight of them.
    for (int probe = 0; probe < 25; ++probe) {
        SCOPED_TRACE("probe " + std::to_string(probe));
        stun::transaction_id id;
        ASSERT_TRUE(responder.take(id));
        const auto roundTrip = std::chrono::milliseconds(10 + 5 * (probe % 3));
        clock.advance(roundTrip);
        responder.answer(id);
        if (probe == 24)
            break;
        clock.advance(39ms - roundTrip);
        EXPECT_TRUE(responder.quiet()) << "the next probe waits its 40 ms";
        clock.advance(1ms);
    }
    ASSERT_EQ(heard.size(), 1u) << "every answer in: no wait for the grace period";
    EXPECT_EQ(heard[0].packetLossPercentage, 0);
    EXPECT_EQ(heard[0].roundtripMean, 15) << "14.8";
    EXPECT_EQ(heard[0].roundtripStdDev, 4) << "4.12";
    ASSERT_TRUE(meter.networkConditions());
    EXPECT_EQ(meter.networkConditions()->roundtripMean, 15);
    EXPECT_FALSE(meter.isMeasuring());
}

TEST_F(MeterTest, UnansweredProbesCountAsLostAndTheGracePeriodEndsTheMeasurement)
{
    configure(5, 100, 50);
    ASSERT_TRUE(meter.measure(&firstKey, listener()));
    std::vector<stun::transaction_id> ids(5);
    for (size_t probe = 0; probe < ids.size(); ++probe) {
        SCOPED_TRACE("probe " + std::to_string(probe));
        ASSERT_TRUE(responder.take(ids[probe]));
        clock.advance(10ms);
        if (probe < 4)
            responder.answer(ids[probe]);
        // Probe 1's second answer counts, 14 ms after it left; foreign and malformed datagrams count for nothing.
        if (probe == 1) {
            clock.advance(4ms);
            responder.answer(ids[1]);
            stun::transaction_id other = ids[1];
            other.bytes[15] ^= 1;
            responder.answer(other);
            responder.send(qor::array<unsigned char>{1, 2, 3});
            clock.advance(6ms);
        } else {
            clock.advance(10ms);
        }
    }
    // The last probe left at 80 ms; the grace period ends at 130.
    clock.advance(29ms);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(meter.isMeasuring());
    clock.advance(1ms);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].packetLossPercentage, 20);
    EXPECT_EQ(heard[0].roundtripMean, 11) << "10, 14, 10 and 10";
    EXPECT_EQ(heard[0].roundtripStdDev, 2) << "1.73";
}

TEST_F(MeterTest, ListenersJoinTheRunningMeasurementOnceEachAndConfiguringForgetsTheResult)
{
    configure(2, 20, 30);
    int secondKey = 0;
    std::vector<std::string> calls;
    ASSERT_TRUE(meter.measure(
        &secondKey, Stun::Completion([&](const void*, const NetworkConditions&) { calls.push_back("replaced"); })));
    EXPECT_TRUE(meter.measure(&firstKey, Stun::Completion([&](const void* key, const NetworkConditions& conditions) {
        EXPECT_EQ(key, &firstKey);
        EXPECT_EQ(conditions.packetLossPercentage, 100);
        EXPECT_EQ(conditions.roundtripMean, 0);
        EXPECT_EQ(conditions.roundtripStdDev, 0);
        calls.push_back("first");
    })));
    EXPECT_TRUE(meter.measure(&secondKey, Stun::Completion([&](const void* key, const NetworkConditions&) {
        EXPECT_EQ(key, &secondKey);
        calls.push_back("second");
    })));
    EXPECT_TRUE(meter.measure(nullptr, {})) << "a request without a listener joins as well";
    stun::transaction_id id;
    ASSERT_TRUE(responder.take(id));
    clock.advance(10ms);
    ASSERT_TRUE(responder.take(id));
    EXPECT_TRUE(responder.quiet()) << "two probes only";
    clock.advance(29ms);
    EXPECT_TRUE(calls.empty());
    clock.advance(1ms);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"})) << "every probe lost is a result too";
    ASSERT_TRUE(meter.networkConditions());
    EXPECT_EQ(meter.networkConditions()->packetLossPercentage, 100);

    configure(2, 20, 30);
    EXPECT_FALSE(meter.networkConditions());
    clock.advance(100ms);
    EXPECT_EQ(calls.size(), 2u) << "served once";
}

TEST_F(MeterTest, NoProbeToSendIsARefusalThatKeepsTheListenerForTheNextMeasurement)
{
    configure(0, 1000, 50);
    EXPECT_FALSE(meter.measure(&firstKey, listener()));
    EXPECT_TRUE(responder.quiet());
    configure(1, 10, 20);
    ASSERT_TRUE(meter.measure(nullptr, {}));
    stun::transaction_id id;
    ASSERT_TRUE(responder.take(id));
    clock.advance(3ms);
    responder.answer(id);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].roundtripMean, 3);
}

TEST_F(MeterTest, ThePeriodicCheckMeasuresOnItsOwn)
{
    Stun::Settings settings;
    settings.packetCount = 1;
    settings.time = 10;
    settings.gracefulTime = 20;
    settings.checkInterval = 1000;
    settings.server = responder.address();
    meter.configure(settings);
    EXPECT_TRUE(responder.quiet());
    for (int round = 0; round < 2; ++round) {
        // Each tick a second after the one before.
        clock.advance(round == 0 ? 1000ms : 993ms);
        stun::transaction_id id;
        ASSERT_TRUE(responder.take(id)) << round;
        clock.advance(7ms);
        responder.answer(id);
        ASSERT_TRUE(meter.networkConditions());
        EXPECT_EQ(meter.networkConditions()->roundtripMean, 7);
    }
}
} // namespace
