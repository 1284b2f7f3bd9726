// Pushes, INVITEs and clock steps into a SIP agent's pushed-call repository: each byte picks an operation (a
// collected push, an INVITE with or without "X-Push-ID" and an extra header line, a read by the call model, the
// cancels, the failures, a step of the clock with the purge, a call that ends), the next bytes its push id,
// Call-ID and texts. After each operation the records stay sorted without repeats, and every record moved along
// an edge of the transition table: new records are Collected, only finished ones go, and only by the purge.
#include "Registrator_TestSipAgent.h"
#include "qor_fuzz_support.h"

#include "Call/Call_SipPushed.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using PushState = AgentWithPush::PushedCallState;

struct Bench
{
    SipAgentHarness harness;
    std::unique_ptr<ScriptedSipAgent> agent;
    std::vector<qor::auto_ptr<Call::Base>> held;
};

// A push id or Call-ID: one of a few short names, so that pushes and INVITEs meet, or a text of the input.
std::string pickId(qor_fuzz::input_cursor& in)
{
    const uint8_t choice = in.take_byte();
    if (choice < 0xF0)
        return "p" + std::to_string(choice % 6);
    const qor::array_const_ref<char> raw = in.take_until('\n', 32);
    return std::string(raw.data(), size_t(raw.size()));
}

// A text of the input without the line breaks that would end its header.
std::string takeLine(qor_fuzz::input_cursor& in, size_t limit)
{
    std::string out;
    for (const char c : in.take_until('\n', limit))
        if (c != '\r' && c != '\0')
            out.push_back(c);
    return out;
}

void keepCalls(Bench& bench)
{
    Call::test::TestRepository& repository = *bench.harness.engine.context.callRepository;
    repository.groups.assign(1, {});
    for (const auto& call : bench.held)
        repository.groups[0].push_back(call.get());
}

bool isFinished(PushState state) noexcept
{
    return state == PushState::Reported || state == PushState::Failed || state == PushState::Completed;
}

// An edge of the records' transition table, cancels from any state included.
bool isEdge(PushState from, PushState to) noexcept
{
    if (from == to || to == PushState::Connected || to == PushState::Completed)
        return true;
    switch (to) {
    case PushState::Collected:
        return false;
    case PushState::Reported:
        return from == PushState::Collected;
    case PushState::Failed:
        return from == PushState::Collected || from == PushState::Reported || from == PushState::Connected;
    default:
        return false;
    }
}

std::map<std::string, PushState> snapshot(const AgentWithPush::PushedCallRepository& calls)
{
    std::map<std::string, PushState> out;
    for (int32_t i = 0; i < calls.size(); ++i) {
        const AgentWithPush::PushedCall& record = calls.at(i);
        if (i > 0 && qor::array_const_ref<char>::compare(calls.at(i - 1).pushId, record.pushId) >= 0)
            qor_fuzz::fail("the records are sorted by push id without repeats", __FILE__, __LINE__);
        out.emplace(std::string(record.pushId.data(), size_t(record.pushId.size())), record.state);
    }
    return out;
}

void check(const std::map<std::string, PushState>& before, const std::map<std::string, PushState>& after, bool purged)
{
    for (const auto& [id, state] : before) {
        const auto now = after.find(id);
        if (now == after.end()) {
            if (!purged || !isFinished(state))
                qor_fuzz::fail("only the purge erases records, and only finished ones", __FILE__, __LINE__);
        } else if (!isEdge(state, now->second)) {
            qor_fuzz::fail("a record moved along an edge of the transition table", __FILE__, __LINE__);
        }
    }
    for (const auto& [id, state] : after)
        if (before.find(id) == before.end() && state != PushState::Collected)
            qor_fuzz::fail("a new record is Collected", __FILE__, __LINE__);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // The engine is made once; each input gets a fresh agent, and with it fresh repositories.
    static Bench* bench = new Bench;
    Engine& engine = bench->harness.engine;
    bench->agent = bench->harness.make();
    bench->harness.connect();
    ScriptedSipAgent& agent = *bench->agent;
    AgentWithPush& push = agent;

    qor_fuzz::input_cursor in(data, size);
    int branch = 0;
    while (!in.empty()) {
        const std::map<std::string, PushState> before = snapshot(push.pushedCalls());
        bool purged = false;
        const uint8_t op = in.take_byte();
        switch (op % 10) {
        case 0: {
            const std::string id = pickId(in);
            const std::string caller = takeLine(in, 64);
            push.collectPendingCall({qor::string(test::ref(caller))}, (op & 0x10) ? "video" : "audio", "Carol",
                                    test::ref(id));
            break;
        }
        case 1: {
            Sip::Test::Peer peer;
            peer.callId = pickId(in);
            peer.branch = ++branch * 10;
            const uint8_t form = in.take_byte();
            std::string headers;
            if (form % 3 == 1)
                headers = "X-Push-ID: " + pickId(in) + "\r\n";
            else if (form % 3 == 2)
                headers = "X-Push-ID:\r\n";
            if (form & 0x10)
                headers += takeLine(in, 128) + "\r\n";
            engine.sip.deliverRequestText(peer.request("INVITE", headers, Sip::Test::offerSdp));
            break;
        }
        case 2:
            if (qor::auto_ptr<Call::Base> call = agent.readIncomingCall()) {
                if (!call->asSipPushed())
                    qor_fuzz::fail("the call model reads placeholders", __FILE__, __LINE__);
                bench->held.emplace_back(std::move(call));
                keepCalls(*bench);
            }
            break;
        case 3:
            push.cancelCall(test::ref(pickId(in)),
                            (op & 0x10) ? AgentWithPush::answeredElsewhere : AgentWithPush::missed);
            break;
        case 4:
        case 5: {
            qor::array<qor::string> ids;
            for (uint8_t n = in.take_byte() % 4; n > 0; --n)
                ids.push_back(qor::string(test::ref(pickId(in))));
            if (op % 10 == 4)
                push.cancelReportedCalls(ids, (op & 0x10) ? AgentWithPush::answeredElsewhere : AgentWithPush::missed);
            else
                push.resolveReportedCalls(ids);
            break;
        }
        case 6:
            if (op & 0x10)
                push.failReportedCalls();
            else
                push.failCalls();
            break;
        case 7:
            engine.advance(std::chrono::seconds(in.take_byte() % 60));
            push.purgeNuvelMessages();
            purged = true;
            break;
        case 8:
            // The call model lets a call go, ended or not.
            if (!bench->held.empty()) {
                const size_t at = in.take_byte() % bench->held.size();
                if (op & 0x10)
                    bench->held[at]->hangup("fuzz");
                else
                    bench->held.erase(bench->held.begin() + long(at));
                keepCalls(*bench);
            }
            break;
        default:
            engine.advance(std::chrono::milliseconds(in.take_byte() * 20));
            break;
        }
        engine.run();
        check(before, snapshot(push.pushedCalls()), purged);
    }

    engine.context.callRepository->groups.clear();
    bench->held.clear();
    bench->agent.reset();
    // Let the transactions of the calls end, so that nothing piles up across inputs.
    engine.advance(std::chrono::seconds(40));
    engine.run();
    engine.sip.transport->sent.clear();
    bench->harness.log.entries.clear();
    return 0;
}
