// The STUN network meter against a responder on 127.0.0.1 that the test drives, and over scripted sockets on the
// test clock: the probes' spacing, the figures from answered probes only, the early and the late finish, a failed
// socket, the bounds of the settings, who is told and who is not.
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
#include <memory>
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
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    // Parallel runs therefore do not compete for a fixed port.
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
        // Up to 2000 polls of 1 ms each, about two seconds of real time. The loop is run between
        // them because the meter sends its probes from it; the manual clock does not move here.
        for (int tries = 0; tries < 2000; ++tries) {
            pollfd ready{mSocket, POLLIN, 0};
            if (::poll(&ready, 1, 1) == 1) {
                unsigned char bytes[1500];
                // The sender is remembered in mPeer, which send and waiting use. A request must
                // therefore be taken before anything is answered.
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
        // About 20 ms of real time. A request that does arrive is only polled, not read, so it
        // stays in the queue for the next take.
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
        // The transaction id is what ties the answer to its probe; no attribute is added.
        stun::message response;
        response.kind = stun::message_class::success;
        response.id = id;
        qor::array<unsigned char> wire;
        response.write_without_integrity(wire, false);
        send(wire);
    }
    void send(const qor::array<unsigned char>& bytes)
    {
        // A fatal check in a helper ends the helper alone, and the calling test goes on.
        ASSERT_EQ(
            ::sendto(mSocket, bytes.data(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&mPeer), sizeof mPeer),
            ssize_t(bytes.size()));
        // Datagrams travel in real time while round trips are measured on the manual clock.
        // Waiting until the meter has read this one keeps a following clock.advance from being
        // counted into its round trip. The limit is 5000 rounds of 200 microseconds, at least a
        // second.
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
        // The kernel's table writes ports as four uppercase hexadecimal digits, so port 40000 is
        // searched for as ":9C40".
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(ntohs(mPeer.sin_port)));
        // The communicator's socket may be a dual-stack one.
        for (const char* name : {"/proc/net/udp", "/proc/net/udp6"}) {
            std::ifstream table(name);
            std::string line;
            // The first line holds the column titles.
            std::getline(table, line);
            while (std::getline(table, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues;
                // The fifth field has the form "tx:rx", the bytes queued for sending and for
                // reading.
                fields >> slot >> local >> remote >> state >> queues;
                // The local address must end in the wanted port, and the part after the colon must
                // not be zero. Comparing the end alone fits both tables, whose addresses differ in
                // length.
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

// Real sockets under a test clock: the network carries the probes, but spacing, round trips and
// the grace period follow the clock. The meter is declared after the communicator it is built on,
// so it is destroyed before it.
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
            // The key given to measure must come back with the result.
            EXPECT_EQ(key, &firstKey);
            heard.push_back(conditions);
        });
    }
    // Replaces the default server by the responder. Times are in milliseconds, and the probes are
    // spread over the time: 1000 for 25 probes puts them 40 apart.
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
    // Before any configuring, the defaults are in force, with the host name from the constructor
    // and the standard STUN port.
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
        // The clock moves before the answer is sent, so the meter reads it exactly this much later
        // than the probe left.
        clock.advance(roundTrip);
        responder.answer(id);
        // Nothing moves the clock after the last answer, so the result has to come from the answer
        // itself.
        if (probe == 24)
            break;
        // Brings the clock to 39 ms after this probe, one short of the next.
        clock.advance(39ms - roundTrip);
        EXPECT_TRUE(responder.quiet()) << "the next probe waits its 40 ms";
        clock.advance(1ms);
    }
    ASSERT_EQ(heard.size(), 1u) << "every answer in: no wait for the grace period";
    EXPECT_EQ(heard[0].packetLossPercentage, 0);
    // 9 x 10, 8 x 15 and 8 x 20 make 370 ms, over 25 probes 14.8. The deviation divides by the
    // same 25: the squares add up to 424, so it is the root of 16.96.
    EXPECT_EQ(heard[0].roundtripMean, 15) << "14.8";
    EXPECT_EQ(heard[0].roundtripStdDev, 4) << "4.12";
    ASSERT_TRUE(meter.networkConditions());
    EXPECT_EQ(meter.networkConditions()->roundtripMean, 15);
    EXPECT_FALSE(meter.isMeasuring());
}

TEST_F(MeterTest, UnansweredProbesCountAsLostAndTheGracePeriodEndsTheMeasurement)
{
    // Five probes over 100 ms leave 20 ms apart; each round of the loop below moves the clock by
    // that much.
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
            // One flipped bit makes an id that belongs to no probe.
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
    // One lost of five. The mean is 44 over the four answered, and the squares 1, 9, 1 and 1
    // average 3, whose root is 1.73.
    EXPECT_EQ(heard[0].packetLossPercentage, 20);
    EXPECT_EQ(heard[0].roundtripMean, 11) << "10, 14, 10 and 10";
    EXPECT_EQ(heard[0].roundtripStdDev, 2) << "1.73";
}

TEST_F(MeterTest, ListenersJoinTheRunningMeasurementOnceEachAndConfiguringForgetsTheResult)
{
    configure(2, 20, 30);
    int secondKey = 0;
    std::vector<std::string> calls;
    // Starts the measurement. Its callback is replaced below by a second one under the same key
    // and must never be heard.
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
    // Taken but not answered; the same id is reused for both probes because nothing needs it.
    ASSERT_TRUE(responder.take(id));
    clock.advance(10ms);
    ASSERT_TRUE(responder.take(id));
    EXPECT_TRUE(responder.quiet()) << "two probes only";
    // The second probe left at 10 ms and the grace is 30, so the end is at 40. This stops at 39.
    clock.advance(29ms);
    EXPECT_TRUE(calls.empty());
    clock.advance(1ms);
    // The order in which listeners are called is not part of the check.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"})) << "every probe lost is a result too";
    ASSERT_TRUE(meter.networkConditions());
    EXPECT_EQ(meter.networkConditions()->packetLossPercentage, 100);

    // Even the same settings again discard the stored result.
    configure(2, 20, 30);
    EXPECT_FALSE(meter.networkConditions());
    clock.advance(100ms);
    EXPECT_EQ(calls.size(), 2u) << "served once";
}

TEST_F(MeterTest, NoProbeToSendIsARefusalThatKeepsTheListenerForTheNextMeasurement)
{
    // Without probes measure returns false, but the listener stays registered.
    configure(0, 1000, 50);
    EXPECT_FALSE(meter.measure(&firstKey, listener()));
    EXPECT_TRUE(responder.quiet());
    configure(1, 10, 20);
    // Brings no listener of its own, so what arrives in heard comes through the one from the
    // refused call.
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
    // Configuring alone sends nothing; the first check is due a full interval later.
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

namespace ll = qor::network::low_latency;

// The meter over scripted sockets: what it writes is read back as its probes, answers and failures are handed to
// its socket, and the test clock moves the probes and the grace period.
struct ScriptedMeter : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> sockets = qor::make_shared<qor::test::scripted_communicator>();
    // Takes the scripted sockets and a test dispatcher in place of the real ones, so no datagram
    // leaves the process.
    qor::network::communicator2 communicator{{sockets, {}, {}}, dispatcher};
    // Held by pointer so that a test can replace the meter between rows or destroy it in the
    // middle of a measurement.
    std::unique_ptr<Stun> meter = std::make_unique<Stun>(communicator);
    std::vector<NetworkConditions> heard;
    int key = 0;

    // A new socket starts with nothing to read; deliver clears the flag when datagrams are queued.
    ScriptedMeter() { sockets->initial_flags = ll::socket_flags::read_would_block; }

    Stun::Completion listener()
    {
        return Stun::Completion([this](const void* from, const NetworkConditions& conditions) {
            EXPECT_EQ(from, &key);
            heard.push_back(conditions);
        });
    }
    Stun::Settings settings(int32_t count, int32_t time, int32_t graceful)
    {
        Stun::Settings made;
        made.packetCount = count;
        made.time = time;
        made.gracefulTime = graceful;
        made.server = qor::test::loopback(3478);
        return made;
    }
    // Configured, asked, and its socket connected with the first probe out.
    void start(int32_t count, int32_t time, int32_t graceful)
    {
        meter->configure(settings(count, time, graceful));
        ASSERT_TRUE(meter->measure(&key, listener()));
        // The connect and the first probe are handled by the loop, so without this run nothing
        // would be written yet.
        clock.run_ready();
    }
    // The socket made most recently. At least one must have been made, so tests start a
    // measurement first.
    qor::test::scripted_platform& socket() { return sockets->last(); }
    // The transaction ids of the Binding Requests written so far, each 20 bytes without attributes.
    std::vector<stun::transaction_id> probes()
    {
        std::vector<stun::transaction_id> ids;
        const std::string& written = socket().written;
        // The sent datagrams are kept as one string. A request without attributes is just the
        // 20-byte STUN header, so cutting every 20 bytes recovers them in sending order, and the
        // index is the probe's number.
        EXPECT_EQ(written.size() % 20, 0u);
        for (size_t at = 0; at + 20 <= written.size(); at += 20) {
            stun::message request;
            qor::array<unsigned char> covered;
            EXPECT_TRUE(request.parse(covered, qor::test::bytes_of(written.substr(at, 20))));
            EXPECT_EQ(request.kind, stun::message_class::request);
            EXPECT_EQ(request.method, stun::message_method::binding);
            ids.push_back(request.id);
        }
        return ids;
    }
    static std::string response(const stun::transaction_id& id)
    {
        stun::message made;
        made.kind = stun::message_class::success;
        made.id = id;
        qor::array<unsigned char> wire;
        made.write_without_integrity(wire, false);
        return std::string(reinterpret_cast<const char*>(wire.data()), size_t(wire.size()));
    }
    // The datagrams arrive together and the meter reads them.
    void deliver(std::vector<std::string> datagrams)
    {
        // The queue is filled before the socket reports itself readable, so one wake-up finds
        // several datagrams.
        for (std::string& datagram : datagrams)
            socket().incoming.push_back(std::move(datagram));
        socket().change(0);
        clock.run_ready();
    }
};

// Probes at 0, 40 ... 960 ms; what each of a run's probes gets, in round-trip milliseconds (0: no answer), and what
// the result is and when it comes.
TEST_F(ScriptedMeter, TheResultCountsAnsweredProbesOnlyAndComesAtTheLastAnswerOrTheGracePeriodsEnd)
{
    struct Row
    {
        const char* name;
        // Indexed by probe number.
        std::vector<int> rtts;
        int loss;
        int mean;
        int deviation;
        // From the last probe's departure.
        int deliveredAfter;
    };
    // In allButOne the loop stops at 24 and the last probe stays unanswered: twelve trips of 10
    // and twelve of 30 give a mean of 20, a deviation of 10 and a loss of 4 percent.
    std::vector<int> all(25, 10), allButOne(25, 0), none(25, 0);
    for (size_t i = 0; i < 25; ++i)
        all[i] = 10 + int(i % 3) * 5;
    for (size_t i = 0; i < 24; ++i)
        allButOne[i] = i % 2 ? 30 : 10;
    const Row rows[] = {
        {"every answer in: at once", all, 0, 15, 4, 10},
        {"24 of 25: the deviation over the 24", allButOne, 4, 20, 10, 500},
        {"none: still a result", none, 100, 0, 0, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Begins the row without a result or listener left over from the one before.
        meter = std::make_unique<Stun>(communicator);
        heard.clear();
        start(25, 1000, 500);
        // Each answer is due at its probe's departure plus its round trip; the clock walks in 1 ms steps.
        int ms = 0;
        // The last probe leaves at 960 ms and the grace adds 500, so a result that has not come by
        // 1460 never will, and the loop ends.
        while (ms <= 960 + 500 && heard.empty()) {
            for (int probe = 0; probe < 25; ++probe)
                if (row.rtts[size_t(probe)] != 0 && probe * 40 + row.rtts[size_t(probe)] == ms)
                    deliver({response(probes().at(size_t(probe)))});
            if (!heard.empty())
                break;
            // At 85 ms, for example, 85 / 40 + 1 gives 3 probes, those of 0, 40 and 80 ms.
            EXPECT_EQ(probes().size(), size_t(std::min(ms / 40 + 1, 25))) << ms;
            clock.advance(1ms);
            ++ms;
        }
        // With every probe answered, the last one's 10 ms decide; with one missing, the whole
        // grace period does.
        EXPECT_EQ(ms - 960, row.deliveredAfter);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].packetLossPercentage, row.loss);
        EXPECT_EQ(heard[0].roundtripMean, row.mean);
        EXPECT_EQ(heard[0].roundtripStdDev, row.deviation);
        // The socket is destroyed from the loop, so it needs one more run before the check.
        clock.run_ready();
        EXPECT_TRUE(socket().destroyed) << "the socket goes with the finish";
        EXPECT_FALSE(meter->isMeasuring());
    }
}

TEST_F(ScriptedMeter, ARepeatedAnswerKeepsTheLaterTimeAndForeignOrMalformedDatagramsCountForNothing)
{
    start(2, 20, 50);
    std::vector<stun::transaction_id> ids = probes();
    ASSERT_EQ(ids.size(), 1u);
    clock.advance(5ms);
    stun::transaction_id foreign = ids[0];
    foreign.bytes[15] ^= 1;
    // One batch with a valid answer, one under an unknown id, plain text, and 20 zero bytes, which
    // have the length of a bare header.
    deliver({response(ids[0]), response(foreign), "not STUN at all", std::string(20, '\0')});
    clock.advance(4ms);
    // The second answer to the first probe, at 9 ms instead of 5; the mean of 6 below depends on
    // the later one.
    deliver({response(ids[0])});
    clock.advance(1ms);
    ids = probes();
    ASSERT_EQ(ids.size(), 2u);
    clock.advance(3ms);
    // With the second probe still open, an unknown id must not pass for its answer and end the
    // measurement.
    deliver({response(foreign)});
    EXPECT_TRUE(heard.empty());
    deliver({response(ids[1])});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].packetLossPercentage, 0);
    EXPECT_EQ(heard[0].roundtripMean, 6) << "9 and 3";
    EXPECT_EQ(heard[0].roundtripStdDev, 3);
}

TEST_F(ScriptedMeter, AFailedSocketEndsTheMeasurementAtOnceWithEveryProbeLost)
{
    start(25, 1000, 500);
    // Lets the second probe out, so two are written when the socket fails.
    clock.advance(40ms);
    deliver({response(probes().at(0))});
    socket().change(ll::socket_flags::error);
    clock.run_ready();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].packetLossPercentage, 100) << "the answer before counts for nothing";
    EXPECT_EQ(heard[0].roundtripMean, 0);
    EXPECT_EQ(probes().size(), 2u);
    // Far beyond the time of the 23 probes still to come and of the grace period.
    clock.advance(2000ms);
    EXPECT_EQ(probes().size(), 2u) << "no probe after the end";
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(ScriptedMeter, AConnectThatFailsStillSendsItsBurstAndReportsEveryProbeLost)
{
    // Must be set before start, which makes the socket.
    sockets->refuse = true;
    start(3, 30, 50);
    EXPECT_FALSE(meter->networkConditions()) << "the failed connect itself is no result";
    // Three probes over 30 ms are due at 0, 10 and 20; the grace of 50 ends at 70. The failed
    // connect does not shorten this, unlike a socket that fails later.
    clock.advance(69ms);
    EXPECT_TRUE(heard.empty());
    clock.advance(1ms);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].packetLossPercentage, 100);
    ASSERT_TRUE(meter->networkConditions());
}

TEST_F(ScriptedMeter, ListenersJoinTheRunningMeasurementAndALaterCallbackReplacesTheEarlier)
{
    start(1, 10, 50);
    std::vector<std::string> calls;
    int other = 0;
    // Follows the listener that start registered under the same key; a further call below replaces
    // this one in turn.
    EXPECT_TRUE(meter->measure(
        &key, Stun::Completion([&](const void*, const NetworkConditions&) { calls.push_back("replaced"); })));
    EXPECT_TRUE(meter->measure(&other, Stun::Completion([&](const void* from, const NetworkConditions& conditions) {
        EXPECT_EQ(from, &other);
        calls.push_back("other " + std::to_string(int(conditions.roundtripMean)));
    })));
    EXPECT_TRUE(meter->measure(&key, Stun::Completion([&](const void* from, const NetworkConditions&) {
        EXPECT_EQ(from, &key);
        calls.push_back("key");
    })));
    EXPECT_EQ(sockets->made.size(), 1u) << "one burst serves them all";
    // Both remaining listeners get the figures of the one probe, measured from its departure and
    // not from when they joined.
    clock.advance(7ms);
    deliver({response(probes().at(0))});
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"key", "other 7"}));
    EXPECT_TRUE(heard.empty()) << "the first callback was replaced";
}

TEST_F(ScriptedMeter, ARefusedStartKeepsTheListenerForTheNextMeasurement)
{
    struct Row
    {
        const char* name;
        int32_t count;
        bool server;
    };
    // Zero, a negative count and a missing server are refused alike.
    for (const Row& row : {Row{"count 0", 0, true}, Row{"count -5", -5, true}, Row{"no server named", 5, false}}) {
        SCOPED_TRACE(row.name);
        meter = std::make_unique<Stun>(communicator);
        heard.clear();
        Stun::Settings asked = settings(row.count, 100, 50);
        if (!row.server)
            asked.server = {};
        meter->configure(asked);
        // Sockets of earlier rows are still counted, so the check compares with the number before
        // the call.
        const size_t made = sockets->made.size();
        EXPECT_FALSE(meter->measure(&key, listener()));
        clock.advance(200ms);
        EXPECT_EQ(sockets->made.size(), made) << "no socket";
        EXPECT_TRUE(heard.empty());
        meter->configure(settings(1, 10, 20));
        // Asks without a listener; the one from the refused call is served.
        ASSERT_TRUE(meter->measure(nullptr, {}));
        clock.run_ready();
        clock.advance(2ms);
        deliver({response(probes().at(0))});
        ASSERT_EQ(heard.size(), 1u) << "served by the next one";
        EXPECT_EQ(heard[0].roundtripMean, 2);
    }
}

TEST_F(ScriptedMeter, SettingsAreBoundedAMillionProbesBeingAThousand)
{
    // The count is cut to the maximum, and negative times become 0.
    Stun::Settings asked = settings(1'000'000, -10, -20);
    meter->configure(asked);
    EXPECT_EQ(meter->settings().packetCount, Stun::maxPacketCount);
    EXPECT_EQ(meter->settings().time, 0);
    EXPECT_EQ(meter->settings().gracefulTime, 0);
    ASSERT_TRUE(meter->measure(&key, listener()));
    // With a span and a grace of 0, sending and finishing both fall due at once, so one step of
    // the clock covers the whole measurement.
    clock.advance(1ms);
    EXPECT_EQ(probes().size(), 1000u) << "all at once, a span of 0";
    ASSERT_EQ(heard.size(), 1u) << "a grace of 0";
    EXPECT_EQ(heard[0].packetLossPercentage, 100);
}

TEST_F(ScriptedMeter, TheDestructorClosesTheSocketCancelsTheTimersAndCallsNoListener)
{
    // Leaves a note when it is destroyed. It cannot be copied, so the one object made here gives
    // exactly one note, at the moment its last owner lets go.
    struct Noted
    {
        explicit Noted(std::vector<std::string>& into) : notes(into) {}
        Noted(const Noted&) = delete;
        ~Noted() { notes.push_back("callback destroyed"); }
        std::vector<std::string>& notes;
    };
    std::vector<std::string> notes;
    Stun::Settings periodic = settings(5, 100, 50);
    periodic.checkInterval = 1000;
    meter->configure(periodic);
    // Shared, so that the lambda can be moved or copied without ending the object's life early.
    auto kept = std::make_shared<Noted>(notes);
    ASSERT_TRUE(meter->measure(
        &key, Stun::Completion([kept, &notes](const void*, const NetworkConditions&) { notes.push_back("called"); })));
    // Leaves the callback as the sole owner. The note then proves that the meter released the
    // callback.
    kept.reset();
    clock.run_ready();
    // Probes are 20 ms apart, so the measurement is cut off after the second, with three still to
    // send.
    clock.advance(30ms);
    const size_t sent = probes().size();
    meter.reset();
    EXPECT_EQ(notes, (std::vector<std::string>{"callback destroyed"}));
    clock.run_ready();
    EXPECT_TRUE(socket().destroyed);
    const size_t made = sockets->made.size();
    // Long enough for the rest of the probes, the grace period and several checks at the interval
    // of 1000.
    clock.advance(5000ms);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(sockets->made.size(), made) << "no periodic check after the end";
    EXPECT_EQ(probes().size(), sent);
}
} // namespace
