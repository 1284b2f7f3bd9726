// The Linux location engine against a GeoClue2 stand-in served with GDBus on a private dbus-daemon: it grants,
// refuses, holds "GetClient" unanswered or reports fixes with and without coordinates, as each case needs.
#include "Softphone/Softphone_LocationEngine_Linux.h"
#include "Softphone_GLibThread.h"

#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Softphone::Location;
using Softphone::LocationEngine;
using Softphone::LocationState;

constexpr char clientPath[] = "/org/freedesktop/GeoClue2/Client/1";

constexpr char introspection[] = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <method name="Start"/>
    <method name="Stop"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>)xml";

// The same location interface without coordinates, as a fix that has none.
constexpr char bareIntrospection[] = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Accuracy" type="d" access="read"/>
  </interface>
</node>)xml";

// A private bus for the test: dbus-daemon on a UNIX socket in the test folder.
qor::test::peer::settings privateBus(const qor::test::temp_folder& folder)
{
    folder.write("bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path=" +
                                 folder.path("bus") +
                                 "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/><allow user=\"*\"/></policy>"
                                 "</busconfig>\n");
    return {.command = {"dbus-daemon", "--config-file=" + folder.path("bus.conf"), "--nofork", "--print-address"},
            .package = "dbus-daemon",
            .ports = 0,
            .ready = qor::test::peer::prints("unix:path=")};
}

// GeoClue2's manager, one client and its fixes, on a GLib thread of its own. Whatever the engine asked is counted.
class FakeGeoClue
{
public:
    enum class Mode
    {
        grant,
        deny,
        silent,
    };

    FakeGeoClue(const std::string& address, Mode initial)
        : mode(initial),
          mNodes(g_dbus_node_info_new_for_xml(introspection, nullptr)),
          mBare(g_dbus_node_info_new_for_xml(bareIntrospection, nullptr))
    {
        std::promise<bool> ready;
        mThread.run([this, &address, &ready] { ready.set_value(serve(address)); });
        served = ready.get_future().get();
    }

    ~FakeGeoClue()
    {
        mThread.finish([this] {
            for (GDBusMethodInvocation* held : mHeld)
                g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "gone");
            if (mConnection)
                g_dbus_connection_flush_sync(mConnection, nullptr, nullptr);
        });
        mThread.drain({});
        if (mConnection)
            g_object_unref(mConnection);
        g_dbus_node_info_unref(mBare);
        g_dbus_node_info_unref(mNodes);
    }

    // A new location object, announced with "LocationUpdated"; without coordinates it carries only Accuracy.
    void report(bool withCoordinates, double latitude = 0, double longitude = 0, double accuracy = 0)
    {
        mThread.run([this, withCoordinates, latitude, longitude, accuracy] {
            const std::string path = std::string(clientPath) + "/Location/" + std::to_string(++mFixes);
            mValues = {latitude, longitude, accuracy};
            g_dbus_connection_register_object(mConnection, path.c_str(),
                                              (withCoordinates ? mNodes : mBare)->interfaces[withCoordinates ? 2 : 0],
                                              &locationTable, this, nullptr, nullptr);
            g_dbus_connection_emit_signal(mConnection, nullptr, clientPath, "org.freedesktop.GeoClue2.Client",
                                          "LocationUpdated", g_variant_new("(oo)", "/", path.c_str()), nullptr);
        });
    }

    std::string desktopId() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mDesktopId;
    }

    bool served = false;
    std::atomic<Mode> mode;
    std::atomic<int> clientsAsked{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> fixesRead{0};
    std::atomic<uint32_t> accuracyLevel{0};

private:
    bool serve(const std::string& address)
    {
        mConnection =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        if (!mConnection)
            return false;
        g_dbus_connection_register_object(mConnection, "/org/freedesktop/GeoClue2/Manager", mNodes->interfaces[0],
                                          &managerTable, this, nullptr, nullptr);
        g_dbus_connection_register_object(mConnection, clientPath, mNodes->interfaces[1], &clientTable, this, nullptr,
                                          nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            mConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (!owned)
            return false;
        uint32_t answer = 0;
        g_variant_get(owned, "(u)", &answer);
        g_variant_unref(owned);
        return answer == 1;
    }

    static void managerCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer data)
    {
        FakeGeoClue& self = *static_cast<FakeGeoClue*>(data);
        ++self.clientsAsked;
        // The daemon waits for an agent that never comes.
        if (self.mode == Mode::silent) {
            self.mHeld.push_back(invocation);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", clientPath));
    }

    static void clientCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                           GDBusMethodInvocation* invocation, gpointer data)
    {
        FakeGeoClue& self = *static_cast<FakeGeoClue*>(data);
        if (std::string(method) == "Stop") {
            ++self.stops;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        ++self.starts;
        if (self.mode == Mode::deny)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Agent refused");
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* clientProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                    gpointer data)
    {
        FakeGeoClue& self = *static_cast<FakeGeoClue*>(data);
        if (std::string(name) == "DesktopId")
            return g_variant_new_string(self.desktopId().c_str());
        return g_variant_new_uint32(self.accuracyLevel);
    }

    static gboolean setClientProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                      GVariant* value, GError**, gpointer data)
    {
        FakeGeoClue& self = *static_cast<FakeGeoClue*>(data);
        if (std::string(name) == "DesktopId") {
            std::lock_guard<std::mutex> hold(self.mLock);
            self.mDesktopId = g_variant_get_string(value, nullptr);
        } else {
            self.accuracyLevel = g_variant_get_uint32(value);
        }
        return TRUE;
    }

    static GVariant* locationProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                      GError**, gpointer data)
    {
        FakeGeoClue& self = *static_cast<FakeGeoClue*>(data);
        const std::string property = name;
        if (property == "Accuracy")
            ++self.fixesRead;
        if (property == "Timestamp")
            return g_variant_new("(tt)", guint64(1'700'000'000), guint64(500'000));
        return g_variant_new_double(property == "Latitude"    ? self.mValues[0]
                                    : property == "Longitude" ? self.mValues[1]
                                                              : self.mValues[2]);
    }

    static constexpr GDBusInterfaceVTable managerTable{&FakeGeoClue::managerCall, nullptr, nullptr, {}};
    static constexpr GDBusInterfaceVTable clientTable{
        &FakeGeoClue::clientCall, &FakeGeoClue::clientProperty, &FakeGeoClue::setClientProperty, {}};
    static constexpr GDBusInterfaceVTable locationTable{nullptr, &FakeGeoClue::locationProperty, nullptr, {}};

    GDBusNodeInfo* const mNodes;
    GDBusNodeInfo* const mBare;
    GDBusConnection* mConnection = nullptr;
    std::vector<GDBusMethodInvocation*> mHeld;
    int mFixes = 0;
    std::array<double, 3> mValues{};
    mutable std::mutex mLock;
    std::string mDesktopId;
    // Last: it ends before the members its work reaches.
    Softphone::GLibThread mThread;
};

// What one subscriber heard: each fix's latitude, -1 for an empty one.
struct Heard
{
    std::vector<double> latitudes;
    LocationEngine::Subscription subscription()
    {
        return {0, LocationEngine::Listener(
                       [this](const qor::optional<Location>& fix) { latitudes.push_back(fix ? fix->latitude : -1); })};
    }
};

bool pumpUntil(const std::function<bool()>& done, int32_t milliseconds = 5000)
{
    return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), milliseconds);
}

class LocationEnginePeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus.emplace(privateBus(folder));
        QOR_START_PEER(*bus);
        address = "unix:path=" + folder.path("bus");
    }

    qor::auto_ptr<Softphone::LocationEngine_Linux> makeEngine()
    {
        Softphone::LocationEngine_Linux::Settings settings;
        settings.busAddress = qor::string(qor::array_const_ref<char>(address.data(), int32_t(address.size())));
        settings.desktopId = qor::string("com.example.softphone");
        return qor::auto_ptr<Softphone::LocationEngine_Linux>(new Softphone::LocationEngine_Linux(settings));
    }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    std::optional<qor::test::peer> bus;
    std::string address;
};

TEST_F(LocationEnginePeers, FixesReachTheSubscribersAndTheLastOneLeavingStopsTheClient)
{
    FakeGeoClue geoClue(address, FakeGeoClue::Mode::grant);
    ASSERT_TRUE(geoClue.served);
    auto engine = makeEngine();
    Heard first;
    Heard waiting;
    Heard late;
    ASSERT_TRUE(engine->subscribeForLocationChanges(&first, first.subscription()));
    EXPECT_EQ(engine->state(), LocationState::starting);
    ASSERT_TRUE(pumpUntil([&] { return geoClue.starts == 1; }));
    EXPECT_EQ(geoClue.desktopId(), "com.example.softphone");
    EXPECT_EQ(geoClue.accuracyLevel, 8u);
    // Added while the first fix is awaited: it hears it with the others.
    ASSERT_TRUE(engine->subscribeForLocationChanges(&waiting, waiting.subscription()));

    geoClue.report(true, 48.1173, 11.5167, 25);
    ASSERT_TRUE(pumpUntil([&] { return !first.latitudes.empty(); }));
    EXPECT_EQ(first.latitudes, (std::vector<double>{48.1173}));
    EXPECT_EQ(waiting.latitudes, (std::vector<double>{48.1173}));
    EXPECT_EQ(engine->state(), LocationState::running);
    const qor::optional<Location> fix = engine->getLastLocation();
    ASSERT_TRUE(fix.has_value());
    EXPECT_DOUBLE_EQ(fix->longitude, 11.5167);
    EXPECT_DOUBLE_EQ(fix->accuracy, 25);
    EXPECT_DOUBLE_EQ(fix->time, double(1'700'000'000 - 978'307'200) + 0.5);

    // While running a newcomer hears the current fix at once.
    ASSERT_TRUE(engine->subscribeForLocationChanges(&late, late.subscription()));
    EXPECT_EQ(late.latitudes, (std::vector<double>{48.1173}));

    // A fix without coordinates is read and passed over.
    geoClue.report(false, 0, 0, 99);
    ASSERT_TRUE(pumpUntil([&] { return geoClue.fixesRead == 2; }));
    qor::message_loop::run_for(1500);
    EXPECT_DOUBLE_EQ(engine->getLastLocation()->accuracy, 25);
    EXPECT_EQ(first.latitudes.size(), 1u);

    engine->unsubscribeFromLocationChanges(&first);
    engine->unsubscribeFromLocationChanges(&waiting);
    EXPECT_EQ(geoClue.stops, 0);
    engine->unsubscribeFromLocationChanges(&late);
    EXPECT_EQ(engine->state(), LocationState::stopped);
    ASSERT_TRUE(pumpUntil([&] { return geoClue.stops == 1; }));
    geoClue.report(true, 1, 2, 3);
    qor::message_loop::run_for(1500);
    EXPECT_EQ(late.latitudes.size(), 1u);
}

TEST_F(LocationEnginePeers, ARefusedStartGivesAnEmptyFixAtOnceUntilALaterSubscriptionIsGranted)
{
    FakeGeoClue geoClue(address, FakeGeoClue::Mode::deny);
    ASSERT_TRUE(geoClue.served);
    auto engine = makeEngine();
    Heard refused;
    engine->subscribeForLocationChanges(&refused, refused.subscription());
    ASSERT_TRUE(pumpUntil([&] { return !refused.latitudes.empty(); }));
    EXPECT_EQ(refused.latitudes, (std::vector<double>{-1}));
    EXPECT_EQ(engine->state(), LocationState::denied);
    EXPECT_FALSE(engine->getLastLocation().has_value());

    geoClue.mode = FakeGeoClue::Mode::grant;
    Heard granted;
    engine->subscribeForLocationChanges(&granted, granted.subscription());
    EXPECT_EQ(engine->state(), LocationState::starting);
    ASSERT_TRUE(pumpUntil([&] { return geoClue.starts == 2; }));
    geoClue.report(true, 10, 20, 5);
    ASSERT_TRUE(pumpUntil([&] { return !granted.latitudes.empty(); }));
    EXPECT_EQ(granted.latitudes, (std::vector<double>{10}));
    EXPECT_EQ(refused.latitudes, (std::vector<double>{-1, 10}));
}

// The daemon holds "GetClient" while no agent serves the user: after five seconds that counts as a refusal, and
// the loop runs all the while.
TEST_F(LocationEnginePeers, AnUnansweredClientRequestCountsAsRefusedAfterFiveSeconds)
{
    FakeGeoClue geoClue(address, FakeGeoClue::Mode::silent);
    ASSERT_TRUE(geoClue.served);
    auto engine = makeEngine();
    Heard heard;
    engine->subscribeForLocationChanges(&heard, heard.subscription());
    int ticks = 0;
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&ticks] { ++ticks; })), 100,
                            qor::message::dispatcher::repeating, &ticks, nullptr);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return geoClue.clientsAsked == 1; }));
    qor::message_loop::run_for(3000);
    EXPECT_EQ(engine->state(), LocationState::starting);
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == LocationState::denied; }, 4000));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4900));
    EXPECT_EQ(heard.latitudes, (std::vector<double>{-1}));
    EXPECT_GE(ticks, 30);
    qor::message_loop::cancel_all_for(&ticks);
}

TEST_F(LocationEnginePeers, AFixArrivingAfterTheEngineIsGoneReachesNobody)
{
    FakeGeoClue geoClue(address, FakeGeoClue::Mode::grant);
    ASSERT_TRUE(geoClue.served);
    auto engine = makeEngine();
    Heard heard;
    engine->subscribeForLocationChanges(&heard, heard.subscription());
    ASSERT_TRUE(pumpUntil([&] { return geoClue.starts == 1; }));
    geoClue.report(true, 1, 2, 3);
    // The fix is read and posted while the loop is not pumped; the engine goes before the loop runs it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (geoClue.fixesRead == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine.reset();
    qor::message_loop::run_for(300);
    EXPECT_TRUE(heard.latitudes.empty());
}
} // namespace
