// Fuzzes what an HTTP server answers: the response head parser and the identity, chunked and deflate decoders
// of a basic request, over a scripted socket of the communicator. The first byte picks how the answer
// arrives (one byte per read, or pieces of sizes drawn from the second byte) and whether the connection
// ends after it; the rest is the answer. Every exchange must end, and a complete body must be as long as
// what was counted.
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include "net/qor_http_basic_request.h"

#include <cstdint>
#include <string>

namespace
{
namespace http = qor::network::http;

struct world
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = [] {
        auto f = qor::make_shared<qor::test::scripted_communicator>();
        // Connected at once, neither reads nor writes blocking.
        f->initial_flags = 0;
        return f;
    }();
    qor::network::communicator2 comm{{factory, {}, {}}, dispatcher};
};

void run(world& w, const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const uint8_t mode = data[0];
    uint32_t seed = data[1] | 1u;
    const std::string answer(reinterpret_cast<const char*>(data + 2), size - 2);

    http::request_options options;
    // The manual clock never moves: no time-out is wanted.
    options.timeout_ms = 0;
    http::basic_request rq(w.comm, options, "fuzz");
    bool written = false;
    const char* method = (mode & 4) ? "HEAD" : "GET";
    if (!rq.write_header(method, "http://127.0.0.1:8080/x", http::headers(),
                         http::basic_request::request_callback([&](http::basic_request&) { written = true; })))
        return;
    qor::test::run_ready();
    if (!written || rq.state() != http::basic_request::connected)
        return;

    qor::test::scripted_platform& socket = w.factory->last();
    for (size_t at = 0; at < answer.size();) {
        size_t piece = 1;
        if (mode & 1) {
            seed = seed * 1103515245u + 12345u;
            piece = 1 + (seed >> 16) % 700;
        }
        piece = std::min(piece, answer.size() - at);
        socket.incoming.push_back(answer.substr(at, piece));
        at += piece;
    }
    socket.data_ends_stream = (mode & 2) == 0;
    if (socket.data_ends_stream && answer.empty())
        socket.incoming.push_back(std::string());
    // A connection that stays open says it has nothing more once the answer is read: waits then end the run.
    if (!socket.data_ends_stream)
        socket.flags = qor::network::low_latency::socket_flags::read_would_block;

    bool head = false;
    if (!rq.read_header(http::basic_request::request_callback([&](http::basic_request&) { head = true; })))
        return;
    qor::test::run_ready();
    if (!head || !rq.head_complete() || rq.state() != http::basic_request::connected)
        return;
    int64_t body = 0;
    unsigned char buffer[1500];
    for (int round = 0; round < 100000; ++round) {
        const int32_t n = rq.read(buffer);
        if (n < 0)
            return;
        body += n;
        if (rq.is_complete()) {
            if (body != rq.received())
                qor_fuzz::fail("the body length differs from the count", __FILE__, __LINE__);
            return;
        }
        if (n > 0)
            continue;
        if (rq.state() != http::basic_request::connected)
            return;
        bool readable = false;
        if (!rq.notify_can_read(http::basic_request::request_callback([&](http::basic_request&) { readable = true; })))
            return;
        qor::test::run_ready();
        // Nothing more will come: the exchange waits for a server that has said all it will.
        if (!readable)
            return;
    }
    qor_fuzz::fail("the body never ends", __FILE__, __LINE__);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static world* w = new world;
    run(*w, data, size);
    qor::test::run_ready();
    // The dispatcher and the factory note every post and socket; a long run must not keep them.
    w->dispatcher->forget_posts();
    w->factory->made.clear();
    w->factory->stream_options.clear();
    w->factory->locals.clear();
    w->factory->remotes.clear();
    return 0;
}
