// The HTTP incoming transport against a scripted service: requests made during a fetch merge into one further
// fetch, withdrawn requests, refused starts, and the fetch bookmark from history, from replies and across a restart.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestHttpIncoming.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Http_Incoming.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using qor_test::script_server;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::test::TestStorage;
using Softphone::Messaging::CancelableHandle;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo;
using Softphone::Messaging::IncomingTransport::Http;
using Softphone::Messaging::test::JsonFetching;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
using Query = std::map<std::string, std::string>;

// The bookmark parameters, each under a short name of the test's URL.
constexpr char fetchQuery[] = "?l=%last_known_sms_id%&d=%last_known_sending_date%&ls=%last_known_sent_sms_id%&"
                              "fs=%first_known_sent_sms_id%&f=%first_known_sms_id%";
// Seconds since 2001 of 2021-03-04T05:06:07.250Z and 2022-01-02T03:04:05.000Z.
constexpr double march = 636527167.25;
constexpr double january = 662785445;

// The query of a request line's target, percent escapes decoded.
Query queryOf(const std::string& line)
{
    // Returns the parameters by name. A name that occurs twice keeps its last value, and a line
    // without a query gives an empty map.
    Query out;
    const size_t start = line.find('?');
    // The search for the closing space starts at index 4 to pass the one after "GET" at index 3.
    // The target keeps its "GET " prefix, so the index of the "?" found in the whole line is still
    // right for it.
    const std::string target = line.substr(0, line.find(' ', 4));
    if (start == std::string::npos || start > target.size())
        return out;
    std::string rest = target.substr(start + 1);
    size_t at = 0;
    // The bound is inclusive so that an empty piece at the end is still read. For "l=&d=" (5
    // characters) the pieces start at 0 and 3; the last one ends at 5, which sets `at` to 6 and
    // ends the loop.
    while (at <= rest.size()) {
        size_t end = rest.find('&', at);
        if (end == std::string::npos)
            end = rest.size();
        const std::string pair = rest.substr(at, end - at);
        // A piece without "=" becomes a name with an empty value: `equals` is npos then, and
        // substr(0, npos) below takes the whole piece as the name.
        const size_t equals = pair.find('=');
        std::string value;
        const std::string raw = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        for (size_t i = 0; i < raw.size(); ++i) {
            // An escape needs two characters after the "%", so "%3A" at the very end still counts
            // (0 + 2 < 3) and gives ":". The cast keeps isxdigit defined for bytes above 127.
            if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit((unsigned char)raw[i + 1])) {
                value.push_back(char(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                // A "+" stands for a space in a query, so a real plus has to arrive as "%2B".
                value.push_back(raw[i] == '+' ? ' ' : raw[i]);
            }
        }
        out[pair.substr(0, equals)] = value;
        at = end + 1;
    }
    return out;
}

// The service: every reply is `body` with `status`, and waits for the test's release while `holding`.
struct Service
{
    Service()
        : server([this](const script_server::request&) {
              // The lock pairs the status with the body that belongs to it, since answer()
              // replaces both under the same mutex.
              std::lock_guard<std::mutex> lock(mutex);
              script_server::reply reply;
              reply.bytes = "HTTP/1.1 " + status +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
              reply.keep_open = true;
              // Read once, as the reply is made. Clearing `holding` later does not let go a reply
              // that is already held; that takes server.release().
              reply.await_release = holding;
              return reply;
          })
    {
    }
    // The placeholders stay in the URL unexpanded. The transport fills them from its bookmark for
    // each fetch, which is how the tests can read the bookmark back from the request line.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/fetch" + fetchQuery; }
    void answer(const std::string& next, const std::string& line = "200 OK")
    {
        // Affects replies made from now on. A reply already held for its release keeps the old
        // body, so a test can set the next answer while a request is still waiting.
        std::lock_guard<std::mutex> lock(mutex);
        body = next;
        status = line;
    }

    std::mutex mutex;
    std::string body = "{}";
    std::string status = "200 OK";
    // Atomic because the tests write it without taking the mutex.
    std::atomic<bool> holding{false};
    // Declared last so that the mutex, the texts and the flag used by the reply function exist
    // before the server starts and outlive it.
    script_server server;
};

struct HttpIncoming : ::testing::Test
{
    // The account has to exist before the transport, which gets a reference to it. The fixture
    // keeps ownership of the account; the host gets a plain pointer.
    HttpIncoming()
    {
        host.agents.push_back("a1");
        account = std::make_unique<Registrator::Account>(engine.account("a1"));
        host.account = account.get();
        transport = std::make_unique<JsonFetching>(&storage, *account, host);
        transport->url = service.url();
    }
    // A fetch whose completion records "<name> <fetched> <count>".
    qor::auto_ptr<CancelableHandle> fetch(const std::string& name)
    {
        // The name is captured by value because the completion runs after this call has returned.
        // Callers must keep the handle: dropping it silences the completion and nothing reaches
        // `done`. A fetch that cannot start returns a null handle.
        return transport->fetch([this, name](const FetchMessageCompletionInfo& info) {
            done.push_back(name + " " + std::to_string(info.fetched) + " " + std::to_string(info.count));
        });
    }
    bool waitFor(const std::function<bool()>& condition)
    {
        // The engine runs before each check, so work that has become due there is done before the
        // condition is looked at.
        return qor::test::pump_until([&] {
            engine.run();
            return condition();
        });
    }
    bool waitForRequests(size_t count)
    {
        // Counts all requests since the fixture was made, abandoned ones included. "At least" lets
        // the wait end if more arrive, so tests that need an exact number compare the size
        // themselves afterwards.
        return waitFor([&] { return service.server.requests().size() >= count; });
    }
    // Runs the loop a while, for what must not happen.
    void runAWhile()
    {
        // There is no condition to wait for when nothing should happen, so a fixed number of
        // rounds gives a stray request or completion the chance to show up.
        for (int i = 0; i < 40; ++i) {
            engine.run();
            qor::message_loop::dispatch_one(5);
        }
    }
    void stored(Direction direction, const char* id, double time)
    {
        // The history a bookmark can be built from: the direction decides between the received and
        // the sent ids, the time gives the order, and "transportId" is the id that ends up in the
        // bookmark.
        MessagePointer made(Event::create(EventType::message));
        made->direction = direction;
        made->accountId = "a1";
        made->timestamp = time;
        made->attributes.setText("transportId", id);
        storage.saveEvent(*made);
    }
    std::string bookmarkText(const char* name)
    {
        qor::xml::tree* bookmark = transport->bookmark();
        return bookmark ? text((*bookmark)[qor::array_const_ref<char>(name)].text) : "<none>";
    }

    // Members are destroyed in reverse order, so the transport goes before the account, service,
    // host, storage and engine it works with. Keep it declared after them.
    Registrator::test::Engine engine;
    TestStorage storage;
    TestHost host;
    Service service;
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<JsonFetching> transport;
    std::vector<std::string> done;
};

TEST_F(HttpIncoming, RequestsDuringAFetchMergeIntoOneFurtherFetch)
{
    // Holding the first reply keeps the first fetch running while the second and third are asked
    // for; without it they might find the transport idle and start fetches of their own.
    service.holding = true;
    service.answer(R"({"last":"m1","count":1})");
    qor::auto_ptr<CancelableHandle> first = fetch("first");
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(transport->isBusy());
    EXPECT_TRUE(transport->isFetchPending());
    qor::auto_ptr<CancelableHandle> second = fetch("second");
    qor::auto_ptr<CancelableHandle> third = fetch("third");
    ASSERT_TRUE(second && third) << "a request during a fetch waits for the next one";

    // The first reply was already made with "m1", so this one is for the second request.
    service.answer(R"({"last":"m2","count":2})");
    service.server.release();
    ASSERT_TRUE(waitForRequests(2));
    // The second reply is still held here, so only the first completion may have run. The merged
    // requests must not be told the result of the fetch they came too late for.
    EXPECT_EQ(done, (std::vector<std::string>{"first 1 1"}));
    service.server.release();
    ASSERT_TRUE(waitFor([&] { return done.size() == 3 && !transport->isFetchPending(); }));
    // A separate fetch for "third" would arrive during these rounds and make the request count
    // below 3 instead of 2.
    runAWhile();
    // Both merged requests report count 2, from the one reply they share.
    EXPECT_EQ(done, (std::vector<std::string>{"first 1 1", "second 1 2", "third 1 2"}));
    EXPECT_EQ(service.server.requests().size(), 2u);
    EXPECT_EQ(queryOf(service.server.requests()[1].line).at("l"), "m1") << "the second fetch knows the first's end";
}

TEST_F(HttpIncoming, WithdrawnRequestsAndRefusedStarts)
{
    // The only request withdrawn: its fetch is abandoned and nobody is told.
    service.holding = true;
    qor::auto_ptr<CancelableHandle> only = fetch("only");
    ASSERT_TRUE(waitForRequests(1));
    // Withdrawing takes both steps: mark the handle, then drop it. Dropping it unmarked only
    // silences the completion, as "silenced" shows further down.
    only->markForCancel();
    only.reset();
    EXPECT_FALSE(transport->isBusy());
    EXPECT_FALSE(transport->isFetchPending());
    // The server answers one connection at a time: the abandoned reply goes out to nobody.
    service.server.release();

    // With one waiting, withdrawing the running one starts the next fetch at once.
    qor::auto_ptr<CancelableHandle> running = fetch("running");
    // Two, because the abandoned request of "only" was counted as the first.
    ASSERT_TRUE(waitForRequests(2));
    qor::auto_ptr<CancelableHandle> waiting = fetch("waiting");
    running->markForCancel();
    running.reset();
    // Checked without running the loop in between: the fetch for "waiting" must have begun inside
    // the reset above.
    EXPECT_TRUE(transport->isBusy());
    service.server.release();
    ASSERT_TRUE(waitForRequests(3));
    // The third reply was made while `holding` was still set, so it needs the release below. Later
    // requests are answered without one.
    service.holding = false;
    service.server.release();
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }));
    runAWhile();
    // The count is 0 because the body is still the default "{}". Neither "only" nor "running" may
    // appear.
    EXPECT_EQ(done, (std::vector<std::string>{"waiting 1 0"}));

    // A dropped handle silences its completion without withdrawing the request.
    qor::auto_ptr<CancelableHandle> silenced = fetch("silenced");
    ASSERT_TRUE(silenced);
    silenced.reset();
    // The two replies are those of "waiting" and "silenced". The replies to the withdrawn requests
    // are not counted, while the silenced one is still processed although nobody hears of it.
    ASSERT_TRUE(waitFor([&] { return transport->replies == 2; }));
    runAWhile();
    EXPECT_EQ(done.size(), 1u);

    // No description, or a start the agent refuses: null, and nothing waits.
    transport->configured = false;
    EXPECT_FALSE(fetch("unconfigured"));
    transport->configured = true;
    // The URL is a parameter that is empty while the bookmark is.
    transport->url = "%last_known_sms_id%";
    // No reply so far named a last id, so the URL expands to an empty text and the start is
    // refused.
    EXPECT_FALSE(fetch("refused"));
    EXPECT_FALSE(transport->isFetchPending());
    transport->url = service.url();
    runAWhile();
    // The four are "only", "running", "waiting" and "silenced"; neither of the two refused fetches
    // reached the server.
    EXPECT_EQ(service.server.requests().size(), 4u);
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(HttpIncoming, TheBookmarkFromHistoryAndFromReplies)
{
    // Events and replies give times as seconds since 2001, while the bookmark and the query hold
    // them as UTC text with milliseconds. A reply's 662785445 must therefore come out as the
    // January text.
    const std::string marchText = "2021-03-04T05:06:07.250Z";
    const std::string januaryText = "2022-01-02T03:04:05.000Z";
    // l, d, ls, fs, f: the parameters in the order of the test's query, and the bookmark in the same order.
    using Five = std::vector<std::string>;
    const struct
    {
        const char* name;
        // With history, the empty bookmark is filled from the stored events before the request
        // goes out, so `sent` already shows their ids.
        bool history;
        Five before;
        const char* reply;
        const char* status;
        Five sent;
        // Newer messages move the last ids and the date (i5 to i9) and leave set first ids alone.
        // Older ones move the first ids (i1 to i0) and fill the last ones only where empty. A
        // reply without "last" changes nothing, not even the first ids it names. A failed reply
        // that names "last" still moves it to i7.
        Five after;
    } cases[] = {
        {"a fresh account with history",
         true,
         {"", "", "", "", ""},
         "{}",
         "200 OK",
         {"i2", marchText, "o2", "o1", "i1"},
         {"i2", marchText, "o2", "o1", "i1"}},
        {"a fresh account without history",
         false,
         {"", "", "", "", ""},
         "{}",
         "200 OK",
         {"", "", "", "", ""},
         {"", "", "", "", ""}},
        {"newer messages",
         false,
         {"i5", marchText, "o5", "o1", "i1"},
         R"({"last":"i9","first":"i6","lastSent":"o9","firstSent":"o6","date":662785445})",
         "200 OK",
         {"i5", marchText, "o5", "o1", "i1"},
         {"i9", januaryText, "o9", "o1", "i1"}},
        {"older messages",
         false,
         {"i5", marchText, "o5", "o1", "i1"},
         R"({"last":"i4","first":"i0","lastSent":"o4","firstSent":"o0","date":662785445,"older":true})",
         "200 OK",
         {"i5", marchText, "o5", "o1", "i1"},
         {"i5", marchText, "o5", "o0", "i0"}},
        {"older messages fill only empty boundaries",
         false,
         {"", "", "", "", "i1"},
         R"({"last":"i4","first":"i0","lastSent":"o4","firstSent":"o0","date":662785445,"older":true})",
         "200 OK",
         {"", "", "", "", "i1"},
         {"i4", januaryText, "o4", "o0", "i0"}},
        {"no last-known id",
         false,
         {"i5", marchText, "o5", "o1", "i1"},
         R"({"first":"i0","firstSent":"o0"})",
         "200 OK",
         {"i5", marchText, "o5", "o1", "i1"},
         {"i5", marchText, "o5", "o1", "i1"}},
        {"a failed reply",
         false,
         {"i5", marchText, "o5", "o1", "i1"},
         R"({"last":"i7"})",
         "500 Oops",
         {"i5", marchText, "o5", "o1", "i1"},
         {"i7", marchText, "o5", "o1", "i1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Events left over from the history case would otherwise fill the empty bookmark of the
        // case after it.
        storage.events.clear();
        if (c.history) {
            stored(Direction::incoming, "i1", march - 100);
            stored(Direction::incoming, "i2", march);
            stored(Direction::outgoing, "o1", march - 50);
            // The newest event is outgoing, 50 seconds after i2, yet the expected date is i2's
            // time: the sending date follows the last received message, not the last sent one.
            stored(Direction::outgoing, "o2", march + 50);
        }
        // Sets all five fields in each case, since the transport and its bookmark are shared and
        // would otherwise carry the previous result over. The names must come in the same order as
        // the values of `Five`.
        for (size_t i = 0; i < 5; ++i)
            (*transport->bookmark())[qor::array_const_ref<char>(Http::bookmarkNames[i])].text =
                qor::stable_string::intern(qor::array_const_ref<char>(c.before[i].c_str()));
        service.answer(c.reply, c.status);
        const size_t requests = service.server.requests().size();
        // Kept until the end of the round, because dropping it would silence the completion the
        // wait below depends on.
        const qor::auto_ptr<CancelableHandle> handle = fetch(c.name);
        ASSERT_TRUE(handle);
        ASSERT_TRUE(waitFor([&] { return !done.empty(); }));
        ASSERT_EQ(service.server.requests().size(), requests + 1);
        const Query query = queryOf(service.server.requests().back().line);
        EXPECT_EQ((Five{query.at("l"), query.at("d"), query.at("ls"), query.at("fs"), query.at("f")}), c.sent);
        EXPECT_EQ((Five{bookmarkText("last_known_sms_id"), bookmarkText("last_known_sending_date"),
                        bookmarkText("last_known_sent_sms_id"), bookmarkText("first_known_sent_sms_id"),
                        bookmarkText("first_known_sms_id")}),
                  c.after);
        // No reply here has a "count", so it is 0 throughout; the fetched flag alone tells a
        // success from the 500.
        EXPECT_EQ(done[0], std::string(c.name) + (std::string(c.status) == "200 OK" ? " 1 0" : " 0 0"));
        // The wait at the top of the next round ends as soon as `done` is not empty, so an old
        // entry would end it too early.
        done.clear();
    }
    EXPECT_EQ(text(transport->getLastError()).empty(), false) << "the failed reply's error is kept";

    // The bookmark lives in the settings document and comes back with it after a restart.
    ASSERT_TRUE(engine.settings().save());
    // A second settings object loads the saved file, so the value cannot come from the memory of
    // the first. "i7" is what the last case, the failed reply, left behind.
    PreferenceKeys::Settings reread(PreferenceKeys::test::pathOf(engine.folder.root()),
                                    engine.context.getApplicationId());
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(text(reread.getOrCreateSpecific("messageFetchWebService")["account_a1"]["last_known_sms_id"].text), "i7");
}
} // namespace
