#include "core/qor_message_loop.h"
#include "net/qor_sentry_client.h"
#include "qor_test_http_server.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The request runs on a pool thread and completes on the loop's thread.
TEST(SentryClientConcurrency, DeliversThroughThePlatformLoop)
{
    qor::message_loop loop;
    qor_test::script_server server({"200 OK"});
    qor::network::communicator2 communicator;
    qor::network::sentry_client::settings settings;
    const std::string dsn = "http://pub:sec@127.0.0.1:" + std::to_string(server.port()) + "/42";
    ASSERT_TRUE(settings.parse_dsn(qor::array_const_ref<char>(dsn.data(), int32_t(dsn.size()))));
    qor::network::sentry_client client(
        communicator, settings,
        qor::incident::make_filter([](const qor::incident::filter_input&) { return qor::incident::not_wanted; }));
    for (int i = 0; i < 3; ++i) {
        qor::shared_ptr<qor::incident::entry> e = qor::make_shared<qor::incident::entry>();
        e->message = qor::string("threaded");
        e->origin = qor::string("caller.cpp:1");
        client.consume(qor::shared_ptr<const qor::incident::entry>(std::move(e)));
    }
    EXPECT_TRUE(qor::message_loop::run_until(
        qor::callback<bool()>([&] { return client.queued() == 0 && server.requests().size() == 3; }), 30000));
    EXPECT_EQ(server.requests().size(), 3u);
}
} // namespace
