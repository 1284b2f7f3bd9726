// The engine context's settings commit: one commit and one save per pass of the loop, and what each changed key
// re-applies, over a communicator whose system name servers and TLS layer the test sees.
#include "Context_TestTls.h"
#include "Registrator_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::network::address;
using qor::network::interface_kind;

// The system's name servers as a test machine would list them: one without a port.
struct SystemServersCommunicator : qor::network::communicator2
{
    using communicator2::communicator2;
    bool get_system_name_servers(qor::array<address>& servers) override
    {
        // This one shows up later with port 53 filled in, while the next keeps its own 5300.
        servers.push_back(address::parse("192.0.2.53"));
        servers.push_back(address::parse("192.0.2.54:5300"));
        return true;
    }
};

// A context over a message loop that the test drives by hand. Setting a key only queues a commit,
// so tests set their keys, call runLoop and then look at what reached the communicator.
struct SettingsEngine
{
    // An ASSERT would not compile here, since it returns from the function and a constructor can't
    // return a value.
    SettingsEngine() { EXPECT_TRUE(context.init()); }
    // The body runs before any member is destroyed, so a commit still queued is carried out while
    // the context and all it uses are alive.
    ~SettingsEngine() { runLoop(); }

    void runLoop()
    {
        // The 0 means no waiting: the loop ends once nothing is ready. Work queued by dispatched
        // work runs too, so a commit that leads to another is finished within one call.
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    void set(const char* name, const char* value)
    {
        EXPECT_TRUE(PreferenceKeys::setKeyValue(*context.getSettings(), name, value)) << name;
    }
    std::vector<std::string> servers() const
    {
        // Reads what the communicator uses at the moment and not the key's text, so it shows the
        // outcome of parsing, ports included.
        std::vector<std::string> out;
        for (const address& server : communicator.current_settings().name_servers)
            out.push_back(Registrator::test::text(server.text()));
        return out;
    }

    // The order of these fields matters. They are built from the top and destroyed from the
    // bottom, so the context goes first, while the phones, the communicator and the folder it was
    // given still stand, and the loop goes last.
    qor::message_loop loop;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<Registrator::test::RecordingTls> tls = qor::make_shared<Registrator::test::RecordingTls>();
    SystemServersCommunicator communicator{{.tls = tls}, dispatcher};
    Siphone::Shared phones{&communicator, dispatcher, siphone_test::Phone::platform()};
    qor::test::temp_folder folder;
    Registrator::test::EngineUserData userData{folder};
    Registrator::test::TestContext context{folder.root(), &phones, &communicator};
};

TEST(ContextSettingsChange, ManyChangesInOnePassCommitAndSaveOnce)
{
    SettingsEngine engine;
    int handled = 0;
    engine.context.setSettingsChangedHandler(this, [&handled] { ++handled; });
    // The count may not be zero after init, so the later checks are relative to this one.
    const int saves = engine.context.settingsSaves();
    for (int i = 0; i < 10; ++i) {
        engine.set("dtmfDuration", std::to_string(100 + i).c_str());
        // Asks for a commit directly, on top of the one that setting the key queues; all of these
        // requests still end in one.
        engine.context.settingsChanged();
    }
    engine.runLoop();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(engine.context.settingsSaves(), saves + 1);
    EXPECT_FALSE(engine.context.getPreferenceKeys()->dtmfDuration.isChanged()) << "cleared after the save";

    // A change made while the walk runs gets a commit of its own.
    engine.context.setSettingsChangedHandler(this, [&] {
        // The counter stands at 1 from the first part. The commit for 200 makes it 2 and sets 300
        // from within the walk; the commit for 300 makes it 3 and sets nothing, which ends the
        // chain.
        if (++handled == 2)
            engine.set("dtmfDuration", "300");
    });
    engine.set("dtmfDuration", "200");
    engine.runLoop();
    EXPECT_EQ(handled, 3);
    // One save for the ten changes, one for 200 and one for 300.
    EXPECT_EQ(engine.context.settingsSaves(), saves + 3);
}

TEST(ContextSettingsChange, CustomDnsServersTakeSystemAddressesAndRootInTheirOrder)
{
    SettingsEngine engine;
    // The word system is replaced, where it stands, by both system servers. The blank entry and
    // the text that is no address are dropped, and ROOT works in capitals.
    engine.set("customDnsServers", " system, 127.0.0.1:5353 , ,not an address, ROOT");
    engine.runLoop();
    std::vector<std::string> wanted = {"192.0.2.53:53", "192.0.2.54:5300", "127.0.0.1:5353"};
    for (const address& root : qor::network::dns::root_nameservers())
        wanted.push_back(Registrator::test::text(root.text()));
    EXPECT_EQ(engine.servers(), wanted);
    // Two system servers, one given address and the 13 root servers.
    EXPECT_EQ(wanted.size(), 16u);

    engine.set("customDnsServers", "10.0.0.1");
    engine.runLoop();
    EXPECT_EQ(engine.servers(), (std::vector<std::string>{"10.0.0.1:53"}));
    engine.context.applyCustomDnsServers();
    EXPECT_EQ(engine.servers(), (std::vector<std::string>{"10.0.0.1:53"})) << "the same text changes nothing";
    engine.set("customDnsServers", "");
    engine.runLoop();
    EXPECT_TRUE(engine.servers().empty());
}

// A location engine that counts its own end, since a new one may take the freed one's address.
struct EndCountingLocationEngine final : Softphone::LocationEngine
{
    explicit EndCountingLocationEngine(int& ends) : mEnds(ends) {}
    ~EndCountingLocationEngine() override { ++mEnds; }
    bool subscribeForLocationChanges(const void*, Subscription) override { return false; }
    void unsubscribeFromLocationChanges(const void*) override {}
    bool isSupported() const override { return false; }
    Softphone::LocationState state() const override { return Softphone::LocationState::stopped; }
    qor::optional<Softphone::Location> location() const override { return {}; }

    // Refers to the test's own counter, so the count can be read after the engine is gone.
    int& mEnds;
};

TEST(ContextSettingsChange, OnlyTheChangedKeysPartIsApplied)
{
    // Outlives the context, which may end the counting engine.
    int locationEnds = 0;
    SettingsEngine engine;
    engine.set("customDnsServers", "10.0.0.1");
    engine.runLoop();
    // Taken after the first commit, so it leaves out the handings made by init and by the name
    // servers.
    const int tlsBefore = engine.tls->handings;
    engine.context.setLocationEngine(
        qor::auto_ptr<Softphone::LocationEngine>(new EndCountingLocationEngine(locationEnds)));

    // The commit for this key has to hand over the TLS settings once and leave the name servers
    // and the location engine as they are.
    engine.set("minTlsVersion", "1.2");
    engine.runLoop();
    EXPECT_EQ(engine.tls->handings, tlsBefore + 1);
    EXPECT_EQ(engine.servers(), (std::vector<std::string>{"10.0.0.1:53"}));
    EXPECT_EQ(locationEnds, 0) << "kept";

    // A new policy makes the context replace its location engine, which ends the counting one,
    // without handing over the TLS settings again.
    engine.set("locationPolicy", "optional");
    engine.runLoop();
    EXPECT_EQ(engine.tls->handings, tlsBefore + 1);
    EXPECT_EQ(locationEnds, 1) << "made again";
    EXPECT_EQ(dynamic_cast<EndCountingLocationEngine*>(&engine.context.getLocationEngine()), nullptr)
        << "the context's own";
}

// Whatever the last text says holds: a restriction lifts once the key names no restricting type.
TEST(ContextSettingsChange, TheNetworkConstraintFollowsTheKeyBothWays)
{
    SettingsEngine engine;
    const struct
    {
        const char* text;
        std::vector<interface_kind> constraint;
    } steps[] = {
        {"wifi", {interface_kind::wifi}}, {"unspecified", {}}, {"CABLE", {interface_kind::cable}}, {"no such type", {}},
        {"vpn", {interface_kind::vpn}},   {"Unspecified", {}},
    };
    // The steps share one engine, so each text that names no type has to lift what the step before
    // it set: wifi restricts, and unspecified then empties the constraint. Case does not count, as
    // CABLE shows.
    for (const auto& step : steps) {
        engine.set("networkConstraint", step.text);
        engine.runLoop();
        const qor::network::interface_constraint& now = engine.communicator.constraint();
        EXPECT_EQ(std::vector<interface_kind>(now.begin(), now.end()), step.constraint) << step.text;
    }
}

// Unparsable values leave their own part alone or empty, and the steps after them still run.
TEST(ContextSettingsChange, UnparsableValuesKeepTheWalkGoing)
{
    SettingsEngine engine;
    int handled = 0;
    engine.context.setSettingsChangedHandler(this, [&handled] { ++handled; });
    // The certificate has its frame but no readable body, the XML below is never closed, and
    // nowhere:x is no address. They are all set before the loop runs, so one commit has to get
    // through them together.
    engine.set("trustedRootCerts", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    engine.context.getSettings()->setValue("doNotDisturb", "<doNotDisturb");
    engine.set("customDnsServers", "nowhere:x, 192.0.2.1");
    engine.set("networkConstraint", "???");
    engine.set("sipMessageCapture", "on");
    engine.runLoop();
    // Just the unreadable entry is left out; the address after it still arrives, with port 53
    // filled in.
    EXPECT_EQ(engine.servers(), (std::vector<std::string>{"192.0.2.1:53"}));
    EXPECT_TRUE(engine.communicator.constraint().empty());
    // This key was set along with the broken ones, so an enabled capture shows that they did not
    // stop the commit from applying it.
    EXPECT_TRUE(engine.context.getSipMessageCapture().isEnabled());
    // The handler still runs, and the values that could not be parsed cause no second commit.
    EXPECT_EQ(handled, 1);
}
} // namespace
