// Whole-document GETs of a 200 kB resource-lists document from a scripted server on 127.0.0.1: the XCAP client
// beside the base library's HTTP client fetching the same URL in the same run. Each side fetches it twenty times;
// the rates are GETs per second and the ratio is ours over the HTTP client's.
#include "qor_bench_peer_runs.h"
#include "qor_test_dispatcher.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include "net/qor_http_client.h"
#include "presence/ResourceLists_XcapStorage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
using XcapStorage = ResourceLists::Storage::XcapStorage;
using clock_type = std::chrono::steady_clock;

// Both sides loop this many times and divide it by their elapsed time, so changing it keeps the
// two rates comparable.
constexpr int rounds = 20;

std::string document()
{
    std::string lists = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list name=\"buddies\">";
    // The size is tested before each append, so the list ends at or just past 204800 bytes, and
    // the closing tags come on top. The index keeps every entry's URI distinct.
    for (int i = 0; lists.size() < 200 * 1024; ++i)
        lists += "<entry uri=\"sip:buddy" + std::to_string(i) + "@example.com\"><display-name>Buddy " +
                 std::to_string(i) + "</display-name></entry>";
    return lists + "</list></resource-lists>";
}

void xcapDocumentGets_vs_httpClient(benchmark::State& state)
{
    const std::string body = document();
    qor_test::script_server server({qor_test::script_server::reply{
        "HTTP/1.1 200 OK\r\nContent-Type: application/resource-lists+xml\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body}});
    const std::string root = "http://127.0.0.1:" + std::to_string(server.port()) + "/xcap-root";
    // Written out by hand as root, auid, "users", xui and document name. It must stay in step with
    // the settings below, or the two sides would request different documents.
    const std::string url = root + "/resource-lists/users/sip:alice@example.com/index";
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Both clients are built on this one communicator and dispatcher, so neither side gains from a
    // different transport setup.
    qor::network::communicator2 communicator{{}, dispatcher};

    ResourceLists::Storage::XcapSettings settings;
    settings.root = qor::array_const_ref<char>(root.data(), int32_t(root.size()));
    settings.auid = "resource-lists";
    settings.xui = "sip:alice@example.com";
    settings.documentName = "index";
    const qor::string accountId("acc");
    XcapStorage xcap(communicator, accountId, settings, "bench");
    qor::network::http::client http(communicator, "bench");
    const qor::auto_ptr<ResourceLists::Storage::XcapRequest> get = ResourceLists::Storage::XcapRequest::get();

    const auto ours = [&] {
        const auto start = clock_type::now();
        // Each round runs in a fixed order: start, pump until Done, take the exchange, then return
        // the storage to idle ahead of the next start.
        for (int i = 0; i < rounds; ++i) {
            xcap.start(*get);
            if (!qor::test::pump_until([&] { return xcap.state() == XcapStorage::Done; }))
                return 0.0;
            const qor::auto_ptr<XcapStorage::Exchange> exchange = xcap.takeExchange();
            xcap.setIdle();
            // A missing exchange or response, or a body of another length, ends the side with a
            // rate of 0.0, so a truncated document can't count as a fast GET.
            if (!exchange || !exchange->response || exchange->response->body.size() != int32_t(body.size()))
                return 0.0;
        }
        // Twenty rounds in 0.5 s give 40 GETs per second.
        return rounds / std::chrono::duration<double>(clock_type::now() - start).count();
    };
    const auto anchor = [&] {
        const auto start = clock_type::now();
        for (int i = 0; i < rounds; ++i) {
            // A fresh flag per round, set by the completion through a reference. If start returns
            // false, the pump is skipped and the side yields 0.0.
            bool done = false;
            if (!http.start(
                    "GET", qor::array_const_ref<char>(url.data(), int32_t(url.size())), {}, {}, {},
                    qor::network::http::client::completion([&](qor::network::http::client&) { done = true; })) ||
                !qor::test::pump_until([&] { return done; }))
                return 0.0;
        }
        return rounds / std::chrono::duration<double>(clock_type::now() - start).count();
    };
    qor_bench::compare_rates(state, ours, anchor, "ours_gets_per_s", "http_client_gets_per_s", 0.8,
                             "a side did not complete its GETs");
}
// The iteration count is fixed at five instead of being chosen by the library from elapsed time.
BENCHMARK(xcapDocumentGets_vs_httpClient)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
