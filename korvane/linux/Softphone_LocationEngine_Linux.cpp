/*
 * Feeds the engine's subscribers with positions from GeoClue over D-Bus. A first subscription
 * starts a chain of asynchronous calls on a GLib thread: get a client, set its two properties,
 * listen for its signal, start it. A LocationUpdated signal then leads to one more call that reads
 * the new location. Results go back as messages to the loop thread and reach the engine through a
 * weak pointer. A generation number, raised at each start and stop, travels with them so that the
 * engine can drop what belongs to an earlier subscription.
 */
#include "Softphone/Softphone_LocationEngine_Linux.h"

#include "Logging/Logging_Facility.h"
#include "Softphone_GLibThread.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"

#include <gio/gio.h>

#include <functional>
#include <string>
#include <utility>

namespace Softphone
{
namespace
{
constexpr char service[] = "org.freedesktop.GeoClue2";
constexpr char managerPath[] = "/org/freedesktop/GeoClue2/Manager";
constexpr char managerInterface[] = "org.freedesktop.GeoClue2.Manager";
constexpr char clientInterface[] = "org.freedesktop.GeoClue2.Client";
constexpr char locationInterface[] = "org.freedesktop.GeoClue2.Location";
constexpr char propertiesInterface[] = "org.freedesktop.DBus.Properties";
// Unix seconds whose file time still fits a signed 64-bit count of 100 ns.
constexpr guint64 maxFixSeconds = 900'000'000'000;

using Engine = qor::weak_ptr<LocationEngine_Linux*>;
} // namespace

// The GLib side: its own main context and thread, the connection and the client. Every member but the thread's
// handles is touched on that thread only; the engine reaches it through `run`.
class LocationEngine_Linux::Source
{
public:
    // The dispatcher is taken from the constructing thread, so the engine has to be made on the
    // loop thread that is to receive its results.
    Source(Settings settings, Engine engine)
        : mSettings(std::move(settings)),
          mEngine(std::move(engine)),
          mLoopThread(qor::message_loop::dispatcher()),
          mCancel(g_cancellable_new())
    {
    }

    ~Source()
    {
        // Pending calls hold a bare pointer to this object, so the order matters: stop and cancel
        // on the GLib thread, join it, then dispatch the remaining callbacks here until mCalls is
        // zero. Releasing anything earlier would let a callback reach freed members.
        mThread.finish([this] {
            stopClient();
            g_cancellable_cancel(mCancel);
        });
        // The cancelled calls still report; they find nothing to do.
        mThread.drain([this] { return mCalls > 0; });
        // Not before the drain: a connect that had already succeeded can still set mConnection
        // there.
        if (mConnection)
            g_object_unref(mConnection);
        g_object_unref(mCancel);
    }

    void run(std::function<void()> work) { mThread.run(std::move(work)); }

    // With a connection the client is asked for at once. While a connect is pending only mWanted
    // changes, and connected() goes on with the newest value: start 1, stop 2, start 3 during one
    // connect leads to a single GetClient, for generation 3.
    void start(uint64_t generation)
    {
        mWanted = generation;
        mStopped = false;
        if (mConnection) {
            getClient(generation);
            return;
        }
        if (mConnecting)
            return;
        mConnecting = true;
        // Counted up before a call that reports back and down first thing in its callback; the
        // destructor relies on the balance.
        ++mCalls;
        // Without an address the process-wide system bus connection is used; an address gives a
        // connection of its own. connected() has to make the same choice, since each call has its
        // own finish function.
        if (mSettings.busAddress.empty())
            g_bus_get(G_BUS_TYPE_SYSTEM, mCancel, &Source::connected, this);
        else
            g_dbus_connection_new_for_address(
                std::string(mSettings.busAddress.data(), size_t(mSettings.busAddress.size())).c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, mCancel, &Source::connected, this);
    }

    void stop(uint64_t generation)
    {
        // Makes the answers of a start still under way stale, so answered() ends that chain at its
        // next step.
        mWanted = generation;
        stopClient();
    }

private:
    // One asynchronous step of a start: the step's generation and what runs with the answer.
    struct Step
    {
        // Not owned; it stays valid because ~Source waits for the outstanding answers.
        Source* source;
        uint64_t generation;
        void (Source::*next)(uint64_t generation, GVariant* answer);
    };

    static void connected(GObject*, GAsyncResult* result, gpointer data)
    {
        Source& self = *static_cast<Source*>(data);
        --self.mCalls;
        self.mConnecting = false;
        GError* error = nullptr;
        GDBusConnection* connection = self.mSettings.busAddress.empty()
                                          ? g_bus_get_finish(result, &error)
                                          : g_dbus_connection_new_for_address_finish(result, &error);
        if (!connection) {
            // Cancelling happens only in ~Source, when there is no one left to tell.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            // A connect belongs to no single start, so the refusal carries the latest generation.
            // If that came from a stop, the engine is no longer starting and ignores it.
            if (!cancelled)
                self.denied(self.mWanted);
            return;
        }
        // The shared system-bus connection would end the process when the bus goes.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        // The finish call handed over a reference, which ~Source gives back.
        self.mConnection = connection;
        // After a stop during the connect the connection is kept for the next start, but no client
        // is asked for.
        if (!self.mStopped)
            self.getClient(self.mWanted);
    }

    // Calls the method; the answer (or the refusal) goes to the step's next part.
    void call(uint64_t generation, const char* path, const char* interface, const char* method, GVariant* arguments,
              const GVariantType* answerType, void (Source::*next)(uint64_t, GVariant*))
    {
        ++mCalls;
        // A null answerType accepts a reply of any type. The Step made here is freed in
        // answered(), which runs on failure and cancellation too.
        g_dbus_connection_call(mConnection, service, path, interface, method, arguments, answerType,
                               G_DBUS_CALL_FLAGS_NONE, mSettings.answerMilliseconds, mCancel, &Source::answered,
                               new Step{this, generation, next});
    }

    static void answered(GObject* connection, GAsyncResult* result, gpointer data)
    {
        // Copied and freed at once, so that no return below has to care for it.
        const Step step = *static_cast<Step*>(data);
        delete static_cast<Step*>(data);
        Source& self = *step.source;
        --self.mCalls;
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
        if (!answer) {
            // A failed read of one location is passed over without a denial: the client is still
            // running and later signals can bring a fix.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            // A refusal, an error or no answer in time: the engine counts each as access denied.
            if (!cancelled && step.next != &Source::reported)
                self.denied(step.generation);
            return;
        }
        // The steps of a start act on the client, so a stale one must end here. `reported` only
        // posts a result with its generation, and the engine makes that comparison itself.
        if (step.generation == self.mWanted || step.next == &Source::reported)
            (self.*step.next)(step.generation, answer);
        g_variant_unref(answer);
    }

    void getClient(uint64_t generation)
    {
        call(generation, managerPath, managerInterface, "GetClient", nullptr, G_VARIANT_TYPE("(o)"),
             &Source::gotClient);
    }

    void gotClient(uint64_t generation, GVariant* answer)
    {
        const char* path = nullptr;
        g_variant_get(answer, "(&o)", &path);
        // The path is borrowed from the answer, which answered() releases after this step, so
        // later calls need the copy.
        mClient = path;
        const std::string desktopId(mSettings.desktopId.data(), size_t(mSettings.desktopId.size()));
        // GeoClue wants the desktop id before Start, hence the chain: each property is sent only
        // after the answer to the one before.
        call(generation, mClient.c_str(), propertiesInterface, "Set",
             g_variant_new("(ssv)", clientInterface, "DesktopId", g_variant_new_string(desktopId.c_str())), nullptr,
             &Source::desktopIdSet);
    }

    void desktopIdSet(uint64_t generation, GVariant*)
    {
        call(generation, mClient.c_str(), propertiesInterface, "Set",
             g_variant_new("(ssv)", clientInterface, "RequestedAccuracyLevel",
                           g_variant_new_uint32(mSettings.accuracyLevel)),
             nullptr, &Source::accuracySet);
    }

    void accuracySet(uint64_t generation, GVariant*)
    {
        // Subscribed before Start is sent, or the first update could be missed. The check keeps a
        // repeated start from subscribing twice.
        if (mSignal == 0)
            mSignal = g_dbus_connection_signal_subscribe(mConnection, service, clientInterface, "LocationUpdated",
                                                         mClient.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &Source::locationUpdated, this, nullptr);
        // Set without waiting for the answer: a signal may come before it and would be dropped,
        // and a stop in between must still send Stop.
        mStarted = true;
        call(generation, mClient.c_str(), clientInterface, "Start", nullptr, nullptr, &Source::startedClient);
    }

    // Success needs no further step, as positions come by signal; a failed Start has already gone
    // to denied() in answered().
    void startedClient(uint64_t, GVariant*) {}

    static void locationUpdated(GDBusConnection*, const char*, const char*, const char*, const char*,
                                GVariant* parameters, gpointer data)
    {
        Source& self = *static_cast<Source*>(data);
        // Reading the arguments with a format that doesn't match their type is a programming error
        // in GLib, so the type is checked first.
        if (!self.mStarted || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)")))
            return;
        const char* path = nullptr;
        // The signal carries the old and the new location's path; the second is the one to read.
        g_variant_get(parameters, "(&o&o)", nullptr, &path);
        self.call(self.mWanted, path, propertiesInterface, "GetAll", g_variant_new("(s)", locationInterface),
                  G_VARIANT_TYPE("(a{sv})"), &Source::reported);
    }

    // A fix without both coordinates is not one.
    void reported(uint64_t generation, GVariant* answer)
    {
        // The answer is a tuple around the dictionary. The child comes with its own reference,
        // released below.
        GVariant* properties = g_variant_get_child_value(answer, 0);
        GVariantDict dict;
        g_variant_dict_init(&dict, properties);
        Location location;
        // A lookup also fails when the value isn't a double, so a wrongly typed coordinate counts
        // as missing.
        const bool complete = g_variant_dict_lookup(&dict, "Latitude", "d", &location.latitude) &&
                              g_variant_dict_lookup(&dict, "Longitude", "d", &location.longitude);
        // Optional: without it the accuracy keeps the value Location starts with.
        g_variant_dict_lookup(&dict, "Accuracy", "d", &location.accuracy);
        // Both parts become units of 100 ns: 2 s and 5 µs add 20,000,050 to the Unix epoch's file
        // time. Zero seconds counts as no time given.
        guint64 seconds = 0;
        guint64 microseconds = 0;
        // Converted once to the file time the engine keeps; a time the daemon sends past that range stays unknown.
        if (g_variant_dict_lookup(&dict, "Timestamp", "(tt)", &seconds, &microseconds) && seconds != 0 &&
            seconds < maxFixSeconds && microseconds < 1'000'000)
            location.timestamp = int64_t(qor::time::unix_epoch_filetime + seconds * 10'000'000 + microseconds * 10);
        g_variant_dict_clear(&dict);
        g_variant_unref(properties);
        if (complete)
            post(qor::make_fun_message(QOR_LOCATION, qor::callback<void(Engine, uint64_t, Location)>(&Source::fix),
                                       mEngine, generation, location));
    }

    void stopClient()
    {
        if (mSignal != 0) {
            g_dbus_connection_signal_unsubscribe(mConnection, mSignal);
            mSignal = 0;
        }
        // Tells a connect still pending not to go on to GetClient.
        mStopped = true;
        // Sent with no callback and no cancellable: it isn't counted in mCalls, and the cancel
        // that follows in ~Source doesn't reach it.
        if (mStarted && mConnection)
            g_dbus_connection_call(mConnection, service, mClient.c_str(), clientInterface, "Stop", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, mSettings.answerMilliseconds, nullptr, nullptr, nullptr);
        mStarted = false;
    }

    void denied(uint64_t generation)
    {
        post(qor::make_fun_message(QOR_LOCATION, qor::callback<void(Engine, uint64_t)>(&Source::refused), mEngine,
                                   generation));
    }

    void post(qor::auto_ptr<qor::message> message)
    {
        // Without a dispatcher at construction there is nowhere to deliver, and the result is
        // dropped.
        if (mLoopThread)
            mLoopThread->post(std::move(message));
    }

    // On the loop thread: the engine, when it still exists.
    static void fix(Engine engine, uint64_t generation, Location location)
    {
        if (const qor::shared_ptr<LocationEngine_Linux*> alive = engine.lock())
            (*alive)->onLocation(generation, location);
    }
    static void refused(Engine engine, uint64_t generation)
    {
        if (const qor::shared_ptr<LocationEngine_Linux*> alive = engine.lock())
            (*alive)->onDenied(generation);
    }

    const Settings mSettings;
    // Only copied into messages on the GLib thread; it is locked in fix() and refused(), on the
    // loop thread.
    const Engine mEngine;
    const qor::shared_ptr<qor::message::dispatcher::multi_thread_context> mLoopThread;
    GCancellable* const mCancel;
    GDBusConnection* mConnection = nullptr;
    bool mConnecting = false;
    std::string mClient;
    guint mSignal = 0;
    // True from sending Start to stopClient(); outside that span signals are ignored and no Stop
    // is sent.
    bool mStarted = false;
    bool mStopped = false;
    // The generation of the engine's latest start or stop to arrive here.
    uint64_t mWanted = 0;
    int32_t mCalls = 0;
    // Last: it ends before the members its work reaches.
    GLibThread mThread;
};

// mSelf shares a pointer to the engine, not the engine itself: resetting it is what makes the weak
// pointers in queued messages expire.
LocationEngine_Linux::LocationEngine_Linux(Settings settings)
    : mSelf(qor::make_shared<LocationEngine_Linux*>(this)),
      mSource(new Source(std::move(settings), qor::weak_ptr<LocationEngine_Linux*>(mSelf)))
{
}

LocationEngine_Linux::~LocationEngine_Linux()
{
    // First, so that results posted while the source winds down find no engine.
    mSelf.reset();
    mSource.reset();
}

bool LocationEngine_Linux::subscribeForLocationChanges(const void* owner, Subscription subscription)
{
    if (!LocationEngineWithTimer::subscribeForLocationChanges(owner, std::move(subscription)))
        return false;
    switch (mState) {
    case LocationState::running:
        // The others have already been told the current position; only the newcomer needs it now.
        if (Subscriber* added = find(owner))
            notify(*added);
        break;
    // The start under way will serve this subscriber too.
    case LocationState::starting:
        break;
    case LocationState::stopped:
    // A new subscription after a denial tries again from the beginning.
    case LocationState::denied: {
        mState = LocationState::starting;
        const uint64_t generation = ++mGeneration;
        // The bare pointer holds because ~Source joins the thread running this work before its
        // members go.
        mSource->run([source = mSource.get(), generation] { source->start(generation); });
        break;
    }
    }
    return true;
}

void LocationEngine_Linux::unsubscribeFromLocationChanges(const void* owner)
{
    if (mState == LocationState::stopped)
        return;
    LocationEngineWithTimer::unsubscribeFromLocationChanges(owner);
    if (hasSubscribers())
        return;
    // Raised on stopping as well, so a fix already queued for the loop thread no longer matches.
    const uint64_t generation = ++mGeneration;
    mSource->run([source = mSource.get(), generation] { source->stop(generation); });
    mState = LocationState::stopped;
    stopTimer();
}

void LocationEngine_Linux::onDenied(uint64_t generation)
{
    // A refusal counts only for the start it answers; once a position has been accepted or the
    // engine stopped, it changes nothing.
    if (generation != mGeneration || mState != LocationState::starting)
        return;
    Logging::log(qor::formatted("%{} failed to request permissions\n",
                                "Softphone::LocationEngine_Linux::subscribeForLocationChanges"));
    mCurrent.reset();
    mState = LocationState::denied;
    stopTimer();
    notifyAll();
}

void LocationEngine_Linux::onLocation(uint64_t generation, Location location)
{
    // After an unsubscribe has raised mGeneration from 1 to 2, a queued fix of generation 1 ends
    // here.
    if (generation != mGeneration || (mState != LocationState::starting && mState != LocationState::running))
        return;
    Logging::log(qor::formatted("Current location accuracy: %{f} meters\n", location.accuracy));
    applyLocation(location);
}
} // namespace Softphone
