// The Linux location engine on a private dbus-daemon: against a GeoClue2 stand-in served with GDBus, which grants,
// refuses, holds "GetClient" unanswered or reports fixes with and without coordinates as each case needs, and against
// the real daemon, fed NMEA sentences through the socket of its network NMEA source, with the test as the user's
// agent.
#include "Softphone/Softphone_LocationEngine_Linux.h"
#include "Softphone_GLibThread.h"

#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// A connection of the test's own to the private bus on a GLib thread of its own, where the objects it serves are
// called. The owner closes it before the members its objects reach go.
class BusConnection
{
public:
    BusConnection() = default;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
    ~BusConnection() { close({}); }

    // Connects on the thread and has `serve` register the objects there; false when either failed.
    bool open(const std::string& address, const std::function<bool(GDBusConnection*)>& serve)
    {
        std::promise<bool> ready;
        mThread.run([this, &address, &serve, &ready] {
            mConnection = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            ready.set_value(mConnection && serve(mConnection));
        });
        return ready.get_future().get();
    }

    // Runs the last work on the thread, sends what is queued and ends the thread; once only.
    void close(const std::function<void()>& last)
    {
        if (mClosed)
            return;
        mClosed = true;
        mThread.finish([this, &last] {
            if (last)
                last();
            if (mConnection)
                g_dbus_connection_flush_sync(mConnection, nullptr, nullptr);
        });
        mThread.drain({});
        if (mConnection)
            g_object_unref(mConnection);
        mConnection = nullptr;
    }

    void run(std::function<void()> work) { mThread.run(std::move(work)); }
    GDBusConnection* get() const { return mConnection; }

private:
    GDBusConnection* mConnection = nullptr;
    bool mClosed = false;
    Softphone::GLibThread mThread;
};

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
        served = mBus.open(address, [this](GDBusConnection* connection) { return serve(connection); });
    }

    ~FakeGeoClue()
    {
        mBus.close([this] {
            for (GDBusMethodInvocation* held : mHeld)
                g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "gone");
        });
        g_dbus_node_info_unref(mBare);
        g_dbus_node_info_unref(mNodes);
    }

    // A new location object, announced with "LocationUpdated"; without coordinates it carries only Accuracy.
    void report(bool withCoordinates, double latitude = 0, double longitude = 0, double accuracy = 0)
    {
        mBus.run([this, withCoordinates, latitude, longitude, accuracy] {
            const std::string path = std::string(clientPath) + "/Location/" + std::to_string(++mFixes);
            mValues = {latitude, longitude, accuracy};
            g_dbus_connection_register_object(mBus.get(), path.c_str(),
                                              (withCoordinates ? mNodes : mBare)->interfaces[withCoordinates ? 2 : 0],
                                              &locationTable, this, nullptr, nullptr);
            g_dbus_connection_emit_signal(mBus.get(), nullptr, clientPath, "org.freedesktop.GeoClue2.Client",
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
    bool serve(GDBusConnection* connection)
    {
        g_dbus_connection_register_object(connection, "/org/freedesktop/GeoClue2/Manager", mNodes->interfaces[0],
                                          &managerTable, this, nullptr, nullptr);
        g_dbus_connection_register_object(connection, clientPath, mNodes->interfaces[1], &clientTable, this, nullptr,
                                          nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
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
    std::vector<GDBusMethodInvocation*> mHeld;
    int mFixes = 0;
    std::array<double, 3> mValues{};
    mutable std::mutex mLock;
    std::string mDesktopId;
    // Last: it ends before the members its work reaches.
    BusConnection mBus;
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
    const qor::optional<Location> fix = engine->location();
    ASSERT_TRUE(fix.has_value());
    EXPECT_DOUBLE_EQ(fix->longitude, 11.5167);
    EXPECT_DOUBLE_EQ(fix->accuracy, 25);
    // 1 700 000 000.5 s after 1970 as 100 ns units since 1601.
    EXPECT_EQ(fix->timestamp, 116'444'736'000'000'000 + 17'000'000'005'000'000);

    // While running a newcomer hears the current fix at once.
    ASSERT_TRUE(engine->subscribeForLocationChanges(&late, late.subscription()));
    EXPECT_EQ(late.latitudes, (std::vector<double>{48.1173}));

    // A fix without coordinates is read and passed over.
    geoClue.report(false, 0, 0, 99);
    ASSERT_TRUE(pumpUntil([&] { return geoClue.fixesRead == 2; }));
    qor::message_loop::run_for(1500);
    EXPECT_DOUBLE_EQ(engine->location()->accuracy, 25);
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
    EXPECT_FALSE(engine->location().has_value());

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

// An NMEA receiver on a UNIX socket, as the daemon's network NMEA source reads one: every 200 ms a GGA sentence of one
// fixed position, with the time of day, to each connected reader.
class NmeaReceiver
{
public:
    static constexpr double latitude = 48.1173;
    static constexpr double longitude = 11.516667;

    explicit NmeaReceiver(const std::string& path) : mListener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        std::copy(path.begin(), path.end(), address.sun_path);
        listening = mListener >= 0 &&
                    ::bind(mListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(mListener, 4) == 0;
        if (listening)
            mThread = std::thread([this] { serve(); });
    }
    NmeaReceiver(const NmeaReceiver&) = delete;
    NmeaReceiver& operator=(const NmeaReceiver&) = delete;
    ~NmeaReceiver()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mListener >= 0)
            ::close(mListener);
    }

    bool listening = false;
    std::atomic<int> readers{0};

private:
    // "4807.038,N,01131.000,E": 48° 7.038' north, 11° 31' east.
    static std::string sentence()
    {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        char body[96];
        std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                      utc.tm_hour, utc.tm_min, utc.tm_sec);
        unsigned checksum = 0;
        for (const char* c = body; *c; ++c)
            checksum ^= unsigned(static_cast<unsigned char>(*c));
        char line[128];
        std::snprintf(line, sizeof line, "$%s*%02X\r\n", body, checksum);
        return line;
    }

    void serve()
    {
        std::vector<int> connected;
        while (!mStop) {
            pollfd waiting{mListener, POLLIN, 0};
            if (::poll(&waiting, 1, 200) > 0) {
                const int reader = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (reader >= 0) {
                    connected.push_back(reader);
                    ++readers;
                }
            }
            const std::string line = sentence();
            std::erase_if(connected, [&line](int reader) {
                if (::send(reader, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size()))
                    return false;
                ::close(reader);
                return true;
            });
        }
        for (const int reader : connected)
            ::close(reader);
    }

    const int mListener;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

constexpr char agentIntrospection[] = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Agent">
    <method name="AuthorizeApp">
      <arg name="desktop_id" type="s" direction="in"/>
      <arg name="req_accuracy_level" type="u" direction="in"/>
      <arg name="authorized" type="b" direction="out"/>
      <arg name="allowed_accuracy_level" type="u" direction="out"/>
    </method>
    <property name="MaxAccuracyLevel" type="u" access="read"/>
  </interface>
</node>)xml";

// The user's location agent, as a desktop shell serves it: registered with the daemon under an agent id that the
// daemon's configuration lets serve ("geoclue-demo-agent"), it grants every application exact fixes or refuses them.
class UserAgent
{
public:
    UserAgent(const std::string& address, bool grants)
        : mGrants(grants), mNodes(g_dbus_node_info_new_for_xml(agentIntrospection, nullptr))
    {
        connected = mBus.open(address, [this](GDBusConnection* connection) {
            return g_dbus_connection_register_object(connection, "/org/freedesktop/GeoClue2/Agent",
                                                     mNodes->interfaces[0], &agentTable, this, nullptr, nullptr) != 0;
        });
    }
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;
    ~UserAgent()
    {
        mBus.close({});
        g_dbus_node_info_unref(mNodes);
    }

    // True once the daemon owns its name on the bus.
    bool daemonOnBus() const
    {
        GVariant* owned = g_dbus_connection_call_sync(
            mBus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.GeoClue2"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
            nullptr, nullptr);
        gboolean has = FALSE;
        if (owned) {
            g_variant_get(owned, "(b)", &has);
            g_variant_unref(owned);
        }
        return has;
    }

    // Registers with the daemon's manager; true once it took the agent.
    bool add() const
    {
        GError* error = nullptr;
        GVariant* added = g_dbus_connection_call_sync(
            mBus.get(), "org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
            "org.freedesktop.GeoClue2.Manager", "AddAgent", g_variant_new("(s)", "geoclue-demo-agent"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            ADD_FAILURE() << "AddAgent: " << error->message;
            g_error_free(error);
        }
        if (added)
            g_variant_unref(added);
        return added != nullptr;
    }

    bool connected = false;
    // How often the daemon read the user's limit.
    std::atomic<int> limitsRead{0};

private:
    // An application the daemon asks about gets the user's limit, or nothing when the agent refuses.
    static void call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data)
    {
        const UserAgent& self = *static_cast<UserAgent*>(data);
        const char* desktopId = nullptr;
        guint32 accuracy = 0;
        g_variant_get(parameters, "(&su)", &desktopId, &accuracy);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(bu)", gboolean(self.mGrants), self.mGrants ? accuracy : 0u));
    }

    // The user's limit for every application, which the daemon reads at a client's start: exact, or none when the
    // agent refuses.
    static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                              gpointer data)
    {
        UserAgent& self = *static_cast<UserAgent*>(data);
        ++self.limitsRead;
        return g_variant_new_uint32(self.mGrants ? 8 : 0);
    }

    static constexpr GDBusInterfaceVTable agentTable{&UserAgent::call, &UserAgent::property, nullptr, {}};

    const bool mGrants;
    GDBusNodeInfo* const mNodes;
    // Last: it ends before the members its work reaches.
    BusConnection mBus;
};

// The daemon itself, with the system bus it serves on being the test's private one.
class LocationEngineGeoCluePeers : public LocationEnginePeers
{
protected:
    // Starts the daemon with the user's agent registered. It runs on a configuration of the test's own, in which the
    // NMEA source alone is on, and without a network, so that no source of the machine's or the internet's speaks.
    void startDaemon(bool grants)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the daemon's own configuration and network namespace need root";
        folder.write("geoclue.conf", "[agent]\nwhitelist=geoclue-demo-agent\n[network-nmea]\nenable=true\n"
                                     "[3g]\nenable=false\n[cdma]\nenable=false\n[modem-gps]\nenable=false\n"
                                     "[wifi]\nenable=false\n[compass]\nenable=false\n");
        nmea.emplace(folder.path("nmea"));
        ASSERT_TRUE(nmea->listening);
        agent.emplace(address, grants);
        ASSERT_TRUE(agent->connected);
        daemon.emplace(qor::test::peer::settings{
            .command = {"/usr/libexec/geoclue", "--timeout=0", "--nmea-socket=" + folder.path("nmea")},
            .package = "geoclue-2.0",
            .launcher = {"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c",
                         "mount --bind '" + folder.path("geoclue.conf") +
                             "' /etc/geoclue/geoclue.conf && exec \"$0\" \"$@\""},
            .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + address},
            .ports = 0,
            .ready = [this](const qor::test::peer&) { return agent->daemonOnBus(); }});
        QOR_START_PEER(*daemon);
        ASSERT_TRUE(agent->add());
    }

    // The daemon, its user's agent granting or refusing, and the engine with one subscriber; false when the test is
    // to stop.
    bool subscribe(bool grants)
    {
        startDaemon(grants);
        if (HasFatalFailure() || IsSkipped())
            return false;
        engine = makeEngine();
        engine->subscribeForLocationChanges(&heard, heard.subscription());
        return true;
    }

    std::optional<NmeaReceiver> nmea;
    std::optional<UserAgent> agent;
    std::optional<qor::test::peer> daemon;
    Heard heard;
    // Last: it goes before the daemon it talks to.
    qor::auto_ptr<Softphone::LocationEngine_Linux> engine;
};

TEST_F(LocationEngineGeoCluePeers, TheDaemonsFixFromItsNmeaSourceReachesTheSubscriber)
{
    if (!subscribe(true))
        return;
    // The daemon may report a coarser fix of another source first; the receiver's comes within a few sentences.
    const auto atReceiver = [&] {
        return std::any_of(heard.latitudes.begin(), heard.latitudes.end(),
                           [](double latitude) { return std::abs(latitude - NmeaReceiver::latitude) < 1e-4; });
    };
    ASSERT_TRUE(pumpUntil(atReceiver, 20'000)) << daemon->output();
    EXPECT_GE(agent->limitsRead, 1);
    EXPECT_GE(nmea->readers, 1);
    EXPECT_EQ(engine->state(), LocationState::running);
    const qor::optional<Location> fix = engine->location();
    ASSERT_TRUE(fix.has_value());
    EXPECT_NEAR(fix->latitude, NmeaReceiver::latitude, 1e-4);
    EXPECT_NEAR(fix->longitude, NmeaReceiver::longitude, 1e-4);

    engine->unsubscribeFromLocationChanges(&heard);
    EXPECT_EQ(engine->state(), LocationState::stopped);
}

TEST_F(LocationEngineGeoCluePeers, AnApplicationTheUsersAgentRefusesGetsAnEmptyFix)
{
    if (!subscribe(false))
        return;
    ASSERT_TRUE(pumpUntil([&] { return !heard.latitudes.empty(); }, 10'000)) << daemon->output();
    EXPECT_EQ(heard.latitudes, (std::vector<double>{-1}));
    EXPECT_EQ(engine->state(), LocationState::denied);
    EXPECT_GE(agent->limitsRead, 1);
    EXPECT_FALSE(engine->location().has_value());
}
} // namespace
