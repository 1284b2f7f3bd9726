// 200 one-recipient messages sent through the HTTP outgoing transport to nginx on loopback, until the last reply,
// beside curl posting the same 200 forms one after another over one connection (`--next`) to the same nginx.
#include "Messaging_BenchCurl.h"
#include "qor_bench_pair.h"

#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Http_Outgoing.h"
#include "core/qor_percent_encoding.h"
#include "qor_test_nginx.h"
#include "qor_test_sockets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageResult;
using Softphone::Messaging::MessagePointer;
using clock_type = std::chrono::steady_clock;

constexpr int messages = 200;
constexpr double target = 1.5;

// Posts the form of the service's contract to one URL and counts a 2xx reply as sent.
class BenchHttp final : public Softphone::Messaging::OutgoingTransport::Http
{
public:
    BenchHttp(Softphone::EventHistory::Storage* storage, const Registrator::Account& account,
              Softphone::Messaging::test::TestHost& host, std::string url)
        : Http("httpbench", storage, account), mUrl(std::move(url))
    {
        setHost(&host);
    }
    uint32_t maxRecipientCount() const override { return 1; }

protected:
    Softphone::WebService::Request sendRequest() override
    {
        Softphone::WebService::Request request;
        request.url = mUrl.c_str();
        request.postData = "to=%sms_to%&body=%sms_body%&type=%content_type%";
        request.complete();
        return request;
    }
    bool processSendResponse(Softphone::WebService::Response& response) override
    {
        if (!response.isSuccess())
            setError(response);
        return response.isSuccess();
    }

private:
    std::string mUrl;
};

// The i-th message's recipient and body, as the transport writes them into the form.
std::string recipient(int i)
{
    return "sip:user" + std::to_string(i) + "@example.com";
}
std::string body(int i)
{
    return "message number " + std::to_string(i);
}
std::string encoded(const std::string& text)
{
    qor::string out;
    qor::percent_encoding::append_encoded(out, qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return std::string(out.data(), size_t(out.size()));
}

// The messages are made and stored before the clock starts, handed over together, and timed until the transport
// is idle with the last one sent; curl's time is its whole run, start and exit included. Counters in milliseconds;
// ratio = ours ÷ curl's time (at most 1.5).
void Http200Messages_vs_curl_next(benchmark::State& state)
{
    qor::test::nginx_peer nginx("    location = /send { default_type application/json; return 200 "
                                "'{\"sms_id\":\"x\"}'; }\n");
    if (!nginx.peer().start()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/send";
    Softphone::Messaging::bench::BenchAccount bench;
    Registrator::test::Engine& engine = bench.engine;
    Softphone::EventHistory::test::TestStorage& storage = bench.storage;
    BenchHttp transport(&storage, bench.account, bench.host, url);

    std::vector<std::string> curl{"curl", "--silent", "--show-error", "--fail"};
    for (int i = 0; i < messages; ++i) {
        if (i > 0)
            curl.push_back("--next");
        for (const std::string& argument :
             {std::string("--output"), std::string("/dev/null"), std::string("--data-raw"),
              "to=" + encoded(recipient(i)) + "&body=" + encoded(body(i)) + "&type=" + encoded("text/plain"), url})
            curl.push_back(argument);
    }

    bool failed = false;
    const auto oursRound = [&] {
        std::vector<MessagePointer> made;
        for (int i = 0; i < messages; ++i) {
            MessagePointer message(Event::create(EventType::message));
            message->direction = Direction::outgoing;
            message->accountId = "a1";
            message->streamKey = "single:bench";
            message->addRemoteUser(Softphone::EventHistory::test::userAt(recipient(i).c_str()));
            message->attributes.setText("body", body(i).c_str());
            storage.saveEvent(*message);
            made.push_back(message);
        }
        const auto started = clock_type::now();
        for (const MessagePointer& message : made)
            failed = !transport.sendMessage(message) || failed;
        const MessagePointer& last = made.back();
        failed = !qor::test::pump_until([&] {
            engine.run();
            return last->getMessageResult() != MessageResult::sending && !transport.isBusy();
        }) || failed;
        const double spent = qor_bench::nanoseconds_of_span(clock_type::now() - started) / 1e6;
        for (const MessagePointer& message : made)
            failed = failed || message->getMessageResult() != MessageResult::sent;
        return spent;
    };
    Softphone::Messaging::bench::compareWithCurl(state, oursRound, curl, target, failed);
}
BENCHMARK(Http200Messages_vs_curl_next)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
