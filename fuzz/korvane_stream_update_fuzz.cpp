// Fuzzes group stream updates: the input is a JSON object (or an array of them) applied to a seeded group stream of
// the engine's history, alternately as a carried stream-update message and as an operation's reply. Nothing
// crashes; a stream that comes back from full information or a creation is a group stream, its parties are unique by
// generic URI, and its stored version is a decimal number.
#include "Messaging_TestIdleGroups.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"
#include "qor_fuzz_support.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Messaging/Messaging_GroupUpdates.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace
{
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using View = qor::array_const_ref<char>;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

struct Bench
{
    Bench()
    {
        engine.context.setContactMatcher(
            qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EventHistory::ContactMatcher));
        host.agents.push_back("a1");
        account = new Registrator::Account(engine.account("a1"));
        host.account = account;
        groups = new Softphone::Messaging::test::IdleGroups(engine.context.history);
        groups->setHost(&host);
    }
    // The group "g1" at version 3 with an admin user and two members, and the one-to-one stream "o1".
    void seed()
    {
        TestStorage& history = *engine.context.history;
        history.streams.clear();
        history.events.clear();
        TestStorage::StreamRow row;
        row.attributes.setText("id", "g1");
        row.attributes.setText("owningAccountId", "a1");
        row.attributes.setText("name", "Team");
        row.attributes.setText("metadataVersion", "3");
        for (const char* uri : {"sip:me@h", "sip:bob@h", "+1 555 0100"}) {
            StreamParty party;
            party.currentTransportUri = uri;
            StreamParty::matchContact(party, "a1");
            party.attributes.setText("rights", "1");
            party.attributes.setText("colorIndex", "4");
            row.parties.push_back(party);
        }
        // In the stream's own order, by generic URI, which its lookups rely on.
        std::sort(row.parties.begin(), row.parties.end(), [](const StreamParty& a, const StreamParty& b) {
            return std::string_view(a.genericUri.data(), size_t(a.genericUri.size())) <
                   std::string_view(b.genericUri.data(), size_t(b.genericUri.size()));
        });
        history.putStream("gen:g1", row);
        TestStorage::StreamRow single;
        single.attributes.setText("id", "o1");
        history.putStream("single:nx:bob", single);
    }

    Registrator::test::Engine engine;
    Softphone::Messaging::test::TestHost host;
    Registrator::Account* account = nullptr;
    Softphone::Messaging::test::IdleGroups* groups = nullptr;
};

void check(const StreamPointer& stream, const qor::string& action)
{
    if (!stream)
        return;
    // Full information and a creation always leave a group stream.
    if (action.empty() || action == View("stream_created"))
        QOR_FUZZ_CHECK(!View::begins_with_nocase(stream->streamKey(), "single:"));
    for (int32_t i = 0; i < stream->parties.size(); ++i)
        for (int32_t j = i + 1; j < stream->parties.size(); ++j)
            QOR_FUZZ_CHECK(!(stream->parties[i].genericUri == stream->parties[j].genericUri));
    const qor::string& version = stream->attributes.text("metadataVersion");
    const View digits = !version.empty() && version[0] == '-' ? View(version).slice(1) : View(version);
    QOR_FUZZ_CHECK(version.empty() || !digits.empty());
    for (const char c : digits)
        QOR_FUZZ_CHECK(c >= '0' && c <= '9');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Bench* bench = new Bench;
    qor::json::value input;
    if (!input.parse(qor_fuzz::as_text(data, size)))
        return 0;
    bench->seed();
    const bool carried = size % 2 == 0;
    const auto apply = [&](const qor::json::value& item) {
        Softphone::Messaging::MessagePointer carrier;
        if (carried) {
            carrier = Softphone::Messaging::MessagePointer(
                Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message));
            carrier->direction = Softphone::EventHistory::Direction::incoming;
            carrier->accountId = "a1";
            carrier->streamKey = "gen:g1";
            carrier->sender = "sip:bob@h";
        }
        check(Groups::applyStreamInfo(*bench->groups, bench->host, item.get_dict(), "a1", "g1", std::move(carrier)),
              item.get_dict().get("action").to_string());
    };
    if (input.kind() == qor::json::value_kind::array)
        for (const qor::json::value& item : input.get_array())
            apply(item);
    else
        apply(input);
    bench->engine.run();
    return 0;
}
