// Matching a peer's in-dialog request to its dialog among 10 000 dialogs beside among 10.
#include "Sip_TestAgent.h"
#include "qor_bench_pair.h"

#include "sipua/Sip_Dialog.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
std::string inviteText(int i)
{
    const std::string n = std::to_string(i);
    return "INVITE sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-" + n +
           "\r\nFrom: <sip:bob@example.org>;tag=f" + n + "\r\nTo: <sip:alice@example.com>;nuvel-tag=t" + n +
           "\r\nCall-ID: call-" + n +
           "@example.org\r\nCSeq: 5 INVITE\r\nContact: <sip:bob@192.0.2.5>\r\n"
           "Content-Length: 0\r\n\r\n";
}

std::string infoText(int i)
{
    const std::string n = std::to_string(i);
    return "INFO sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-i" + n +
           "\r\nFrom: <sip:bob@example.org>;tag=f" + n + "\r\nTo: <sip:alice@example.com>;tag=t" + n +
           "\r\nCall-ID: call-" + n + "@example.org\r\nCSeq: 6 INFO\r\nContent-Length: 0\r\n\r\n";
}

// Nanoseconds per in-dialog request matched among `open` dialogs and queued on its handle. The requests
// go to ten dialogs spread over the table in both cases, and as many dialogs' requests are parsed, so that
// what differs is the search.
double matchAmong(int open)
{
    constexpr int rounds = 2000;
    constexpr int mostOpen = 10000;
    Sip::Test::Agent agent;
    std::vector<qor::auto_ptr<Sip::Dialog>> dialogs;
    for (int i = 0; i < open; ++i)
        dialogs.push_back(agent->createDialogFromRequest(Sip::Test::parseMessage(inviteText(i))));
    std::vector<qor::auto_ptr<qor::xml::tree>> requests;
    for (int i = 0; i < mostOpen; ++i)
        requests.push_back(Sip::Test::parseMessage(infoText(i)));
    std::vector<qor::auto_ptr<qor::xml::tree>> arriving;
    for (int i = 0; i < rounds; ++i)
        arriving.push_back(requests[size_t((i % 10) * (open / 10))]->clone());
    const auto start = std::chrono::steady_clock::now();
    int32_t id = 1;
    for (qor::auto_ptr<qor::xml::tree>& request : arriving) {
        if (!agent->dispatchToDialog(id++, request))
            return 0;
    }
    const double ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(agent->dialogs().size());
    return ns / rounds;
}

// Target at most 2×.
void sip_dialog_match_growth(benchmark::State& state)
{
    qor_bench::compare_growth(
        state, [] { return matchAmong(10); }, 1, [] { return matchAmong(10000); }, 1, 2.0);
}
BENCHMARK(sip_dialog_match_growth)->Unit(benchmark::kMicrosecond)->Iterations(9);
} // namespace
