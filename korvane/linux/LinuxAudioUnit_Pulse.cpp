// The Linux voice unit's sound server over libpulse's asynchronous API on a threaded main loop: the one place that
// calls the library. Every call is made under the main loop's lock, taken only for the call.
#include "VoiceUnit/LinuxAudioUnit.h"

#include <pulse/pulseaudio.h>

#include "core/qor_format.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

namespace
{
using Direction = VoiceUnitBase::Direction;
using SampleFormat = LinuxAudioUnit::SampleFormat;
using StreamFormat = LinuxAudioUnit::StreamFormat;

// Holds the main loop's lock for a scope.
class Locked
{
public:
    // Callbacks already run on the loop's own thread with this lock held, so they must not create
    // a Locked themselves; the library forbids locking from that thread.
    explicit Locked(pa_threaded_mainloop* loop) noexcept : mLoop(loop) { pa_threaded_mainloop_lock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { pa_threaded_mainloop_unlock(mLoop); }

private:
    pa_threaded_mainloop* mLoop;
};

// The stream's volume as a percent of the normal volume, rounded.
int32_t percentOf(const pa_cvolume& volume) noexcept
{
    // The product is formed in 64 bits, so a large volume cannot overflow it. The added half
    // matters for small values: setVolume(1) sets level 655, and 65500 / 65536 would read back as
    // 0, while with the half added it reads back as 1.
    return int32_t((uint64_t(pa_cvolume_avg(&volume)) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}

class PulseServer;

// One record or playback stream. It keeps a reference to its server and uses the server's loop
// even in its destructor, so the server must outlive it. The I/O thread calls the public methods,
// while onState and onData arrive on the loop's thread and pass the news on through mWake.
class PulseStream final : public LinuxAudioUnit::Stream
{
public:
    PulseStream(PulseServer& server, pa_stream* stream, Direction direction, const StreamFormat& format,
                LinuxAudioUnit::SoundServer::Wake wake)
        : mServer(server), mStream(stream), mDirection(direction), mFormat(format), mWake(std::move(wake))
    {
    }
    ~PulseStream() override;

    // Connects with the callbacks set; false, reported, when the server refused.
    bool connect(const qor::string& device, const LinuxAudioUnit::StreamOptions& options);

    const StreamFormat& format() const noexcept override { return mFormat; }
    uint32_t bufferFrames() const noexcept override { return mBufferFrames; }
    uint32_t minimumFrames() const noexcept override { return mMinimumFrames; }
    int64_t latencyMicroseconds() const noexcept override { return mLatency; }
    bool start() override { return cork(false); }
    void pause() override { cork(true); }
    bool peek(const void*& data, size_t& bytes) override;
    void drop() override;
    int64_t writableSize() override;
    bool beginWrite(void*& data, size_t& bytes) override;
    bool write(const void* data, size_t bytes) override;
    void cancelWrite() override;
    bool failed() const noexcept override { return mFailed.load(); }
    int32_t volume() override;
    bool setVolume(int32_t percent) override;

private:
    bool cork(bool on);
    static void onState(pa_stream* stream, void* self);
    static void onData(pa_stream* stream, size_t bytes, void* self);

    PulseServer& mServer;
    // Owned: the constructor takes over the caller's reference and the destructor gives it back.
    pa_stream* mStream;
    const Direction mDirection;
    const StreamFormat mFormat;
    // Called on the loop's thread with the lock held, so a wake that blocks would hold up the
    // whole sound server connection.
    const LinuxAudioUnit::SoundServer::Wake mWake;
    // Atomic because the loop's thread sets it and failed() reads it without the lock. Nothing
    // resets it: a failed stream has to be replaced by a new one.
    std::atomic<bool> mFailed{false};
    // This and the next two fields are written in connect, before open hands the stream out, which
    // is why their getters need no lock.
    uint32_t mBufferFrames = 0;
    uint32_t mMinimumFrames = 0;
    int64_t mLatency = 0;
};

// Owns the loop and one context that is made on demand and replaced after a failure. Requests
// follow one pattern: take the lock, call connected, start an operation whose callback fills a
// struct on the stack, then await it.
class PulseServer final : public LinuxAudioUnit::SoundServer
{
public:
    PulseServer() : mLoop(pa_threaded_mainloop_new())
    {
        if (mLoop) {
            pa_threaded_mainloop_set_name(mLoop, "AudioServer");
            if (pa_threaded_mainloop_start(mLoop) != 0) {
                // A loop that would not start is treated like one that could not be created. A
                // null mLoop is the mark for both, and the methods test it before taking the lock.
                pa_threaded_mainloop_free(mLoop);
                mLoop = nullptr;
            }
        }
    }

    ~PulseServer() override
    {
        if (!mLoop)
            return;
        {
            // The context goes first, under the lock, because it runs on the loop's API. The lock
            // must be released again before the stop below, which waits for the loop's thread;
            // that thread may itself need the lock to finish.
            const Locked hold(mLoop);
            dropContext();
        }
        pa_threaded_mainloop_stop(mLoop);
        pa_threaded_mainloop_free(mLoop);
    }

    bool deviceFormat(Direction direction, const qor::string& device, StreamFormat& format) override;
    qor::auto_ptr<LinuxAudioUnit::Stream> open(Direction direction, const qor::string& device,
                                               const StreamFormat& format, const LinuxAudioUnit::StreamOptions& options,
                                               Wake wake) override;
    qor::array<uint32_t> muteOthers() override;
    void unmute(const qor::array<uint32_t>& streams) override;
    bool enumerate(LinuxAudioUnit::Endpoints& found) override;
    void subscribe(Notify notify) override;

    pa_threaded_mainloop* loop() const noexcept { return mLoop; }
    pa_context* context() const noexcept { return mContext; }
    // Under the lock: waits for the operation to end and releases it; false when there was none.
    bool await(pa_operation* operation);
    // Under the lock: reports the context's last error for the call.
    void report(const char* call) const;

private:
    // Under the lock: a ready context, connected anew when there is none or the last one failed.
    bool connected();
    void dropContext();
    // Under the lock, on a ready context: the subscription; a server that came back counts as a change.
    void watch();
    static void onContextState(pa_context* context, void* self);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    // The sink inputs of every client: (index, client, muted).
    struct SinkInput
    {
        uint32_t index;
        uint32_t client;
        bool muted;
    };
    qor::array<SinkInput> sinkInputs();

    pa_threaded_mainloop* mLoop;
    pa_context* mContext = nullptr;
    // Called under the lock, on the server's thread or in a call.
    Notify mNotify;
    // The last context failed after it was ready.
    bool mLost = false;
};

// Runs on each state change of the context. The signal at the end is what lets connected and await
// look at the state again; without it they would sleep on after a lost connection.
void PulseServer::onContextState(pa_context* context, void* self)
{
    auto* server = static_cast<PulseServer*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    // mLost holds back repeats: if the server goes away and two reconnects fail before a third
    // succeeds, the listener hears one Removed here and one Added from watch.
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && server->mNotify && !server->mLost) {
        server->mLost = true;
        server->mNotify(LinuxAudioUnit::DeviceEvent::Removed, qor::string("server"));
    }
    pa_threaded_mainloop_signal(server->mLoop, 0);
}

void PulseServer::onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self)
{
    auto* server = static_cast<PulseServer*>(self);
    // Clearing the listener does not cancel the subscription, so events can still arrive with
    // nobody to tell.
    if (!server->mNotify)
        return;
    // The type packs two values into one number: what kind of object the event concerns and what
    // happened to it. The masks take them apart.
    const uint32_t facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const uint32_t kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A server event carries no device of its own, so it is passed on as a possible change of the
    // default devices.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        server->mNotify(LinuxAudioUnit::DeviceEvent::DefaultChanged, qor::string("server"));
        return;
    }
    const LinuxAudioUnit::DeviceEvent event = kind == PA_SUBSCRIPTION_EVENT_NEW ? LinuxAudioUnit::DeviceEvent::Added
                                              : kind == PA_SUBSCRIPTION_EVENT_REMOVE
                                                  ? LinuxAudioUnit::DeviceEvent::Removed
                                                  : LinuxAudioUnit::DeviceEvent::StateChanged;
    // The mask in watch admits sinks, sources and the server, and the server was handled above, so
    // what is not a sink here is a source. Sink 3 is reported as "sink #3".
    server->mNotify(event,
                    qor::formatted("%{} #%{}", facility == PA_SUBSCRIPTION_EVENT_SINK ? "sink" : "source", index));
}

// A subscription belongs to one context, so connected calls this again for every context that
// becomes ready.
void PulseServer::watch()
{
    if (!mNotify)
        return;
    pa_context_set_subscribe_callback(mContext, &PulseServer::onEvent, this);
    const auto mask =
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* operation = pa_context_subscribe(mContext, mask, nullptr, nullptr))
        pa_operation_unref(operation);
    else
        report("pa_context_subscribe(mContext, mask, nullptr, nullptr)");
    // The flag is cleared before the listener is called, and the subscription has been requested
    // by then, so the listener is told of the return after events are asked for.
    if (mLost) {
        mLost = false;
        mNotify(LinuxAudioUnit::DeviceEvent::Added, qor::string("server"));
    }
}

void PulseServer::subscribe(Notify notify)
{
    // Without a loop there is no second thread that could read mNotify, and no lock to take.
    if (!mLoop) {
        mNotify = std::move(notify);
        return;
    }
    const Locked hold(mLoop);
    mNotify = std::move(notify);
    // Does not connect by itself. Without a ready context the listener is just stored, and the
    // next successful connected subscribes for it.
    if (mContext && pa_context_get_state(mContext) == PA_CONTEXT_READY)
        watch();
}

void PulseServer::dropContext()
{
    if (!mContext)
        return;
    // The callback is removed first; otherwise the disconnect below would reach onContextState as
    // a termination and be announced as a lost server.
    pa_context_set_state_callback(mContext, nullptr, nullptr);
    pa_context_disconnect(mContext);
    pa_context_unref(mContext);
    mContext = nullptr;
}

// Reads the error from the context, so it has to be called before dropContext. With no context it
// reports a refused connection.
void PulseServer::report(const char* call) const
{
    const int code = mContext ? pa_context_errno(mContext) : PA_ERR_CONNECTIONREFUSED;
    LinuxAudioUnit::reportError(code, pa_strerror(code), call);
}

// Returns at once on a ready context, replaces a failed one, and otherwise waits until the
// connection is settled. When there is no loop it reports that and returns false, which is why
// callers may use it without the lock in that one case.
bool PulseServer::connected()
{
    if (!mLoop) {
        LinuxAudioUnit::reportError(PA_ERR_INTERNAL, pa_strerror(PA_ERR_INTERNAL), "pa_threaded_mainloop_new()");
        return false;
    }
    if (mContext && pa_context_get_state(mContext) == PA_CONTEXT_READY)
        return true;
    // A context that is still connecting counts as good and is kept; the loop further down waits
    // for it.
    if (mContext && !PA_CONTEXT_IS_GOOD(pa_context_get_state(mContext)))
        dropContext();
    if (!mContext) {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "softphone");
        mContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mLoop), "softphone", properties);
        // The context keeps its own copy of the properties, so the list is freed whether or not
        // the creation succeeded.
        pa_proplist_free(properties);
        if (!mContext) {
            LinuxAudioUnit::reportError(PA_ERR_INTERNAL, pa_strerror(PA_ERR_INTERNAL), "pa_context_new_with_proplist");
            return false;
        }
        // Set before the connect call, so that no state change goes by without a signal to the
        // wait below.
        pa_context_set_state_callback(mContext, &PulseServer::onContextState, this);
        // With this flag the library does not start a sound server when none is running; the
        // attempt fails instead.
        if (pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            report("pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr)");
            dropContext();
            return false;
        }
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(mContext);
        if (state == PA_CONTEXT_READY) {
            watch();
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            report("pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr)");
            dropContext();
            return false;
        }
        // Gives up the lock while sleeping and holds it again on return. The signal says just that
        // something changed, so the state is read afresh on every round.
        pa_threaded_mainloop_wait(mLoop);
    }
}

// Returning true means the operation is over, not that it succeeded: it may have been cancelled
// with its context. Callers that need the outcome check a flag set by their callback. As this does
// not return before the operation has ended, the callbacks may write to the caller's stack.
bool PulseServer::await(pa_operation* operation)
{
    if (!operation)
        return false;
    // Several threads can wait on the same loop and any signal wakes them, so a wake-up alone
    // proves nothing about this operation.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(mLoop);
    pa_operation_unref(operation);
    return true;
}

// For operations whose outcome is not looked at. The signal is still needed, because await would
// otherwise have nothing to wake it; the loop itself is the user data.
void signalOnly(pa_context*, int, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// What a device or stream query found; its callback signals the loop.
struct DeviceInfo
{
    pa_threaded_mainloop* loop;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool found = false;
};

// One template serves sinks and sources, whose info structs name these two members alike. The
// library calls it with the device and once more with a null info at the end; for an unknown name
// there is just the null call, and found stays false.
template <typename Info>
void onDeviceInfo(pa_context*, const Info* info, int, void* data)
{
    auto* into = static_cast<DeviceInfo*>(data);
    if (info) {
        into->spec = info->sample_spec;
        into->map = info->channel_map;
        into->found = true;
    }
    pa_threaded_mainloop_signal(into->loop, 0);
}

struct VolumeInfo
{
    pa_threaded_mainloop* loop;
    // Stays at -1 when no answer came; percentOf does not give negative values, so the two cannot
    // be confused.
    int32_t percent = -1;
};

template <typename Info>
void onVolumeInfo(pa_context*, const Info* info, int, void* data)
{
    auto* into = static_cast<VolumeInfo*>(data);
    if (info)
        into->percent = percentOf(info->volume);
    pa_threaded_mainloop_signal(into->loop, 0);
}

bool PulseServer::deviceFormat(Direction direction, const qor::string& device, StreamFormat& format)
{
    // The call reports the missing loop and returns false.
    if (!mLoop)
        return connected();
    const Locked hold(mLoop);
    if (!connected())
        return false;
    DeviceInfo found{mLoop};
    pa_operation* operation = nullptr;
    if (direction == Direction::Capture) {
        operation = pa_context_get_source_info_by_name(mContext, device.c_str(), &onDeviceInfo<pa_source_info>, &found);
    } else {
        operation = pa_context_get_sink_info_by_name(mContext, device.c_str(), &onDeviceInfo<pa_sink_info>, &found);
    }
    if (!await(operation) || !found.found) {
        report(direction == Direction::Capture ? "pa_context_get_source_info_by_name(mContext, devId)"
                                               : "pa_context_get_sink_info_by_name(mContext, devId)");
        return false;
    }
    const pa_sample_spec& spec = found.spec;
    const pa_channel_map& map = found.map;
    // Byte order is dropped here because open asks for little-endian samples in any case and the
    // server converts. A device with 24-bit samples, for example, becomes Other, which open treats
    // as 16-bit.
    format.format = spec.format == PA_SAMPLE_FLOAT32LE || spec.format == PA_SAMPLE_FLOAT32BE ? SampleFormat::Float32
                    : spec.format == PA_SAMPLE_S16LE || spec.format == PA_SAMPLE_S16BE       ? SampleFormat::S16
                                                                                             : SampleFormat::Other;
    format.rate = spec.rate;
    format.channels = spec.channels;
    // Emptied first, since the caller may pass in a format that already holds a map. The positions
    // are stored as plain integers, and open casts them back.
    format.channelMap.clear();
    for (uint8_t i = 0; i < map.channels; ++i)
        format.channelMap.push_back(int32_t(map.map[i]));
    return true;
}

qor::auto_ptr<LinuxAudioUnit::Stream> PulseServer::open(Direction direction, const qor::string& device,
                                                        const StreamFormat& format,
                                                        const LinuxAudioUnit::StreamOptions& options, Wake wake)
{
    // Called for its error report; the result is known to be false.
    if (!mLoop) {
        connected();
        return {};
    }
    const Locked hold(mLoop);
    if (!connected())
        return {};
    pa_sample_spec spec{};
    spec.format = format.format == SampleFormat::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = format.rate;
    spec.channels = uint8_t(format.channels);
    pa_channel_map map{};
    // The map is used when it names a position for every channel. Otherwise, for example when it
    // is empty, the library's default layout for that channel count is taken.
    if (format.channelMap.size() == format.channels) {
        map.channels = spec.channels;
        for (int32_t i = 0; i < format.channels; ++i)
            map.map[i] = pa_channel_position_t(format.channelMap[i]);
    } else {
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    if (!pa_sample_spec_valid(&spec) || !pa_channel_map_compatible(&map, &spec)) {
        LinuxAudioUnit::reportError(PA_ERR_INVALID, pa_strerror(PA_ERR_INVALID), "pa_sample_spec_valid(&spec)");
        return {};
    }
    pa_proplist* properties = pa_proplist_new();
    if (options.phoneRole)
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
    pa_stream* stream = pa_stream_new_with_proplist(
        mContext, direction == Direction::Capture ? "Voice capture" : "Voice playback", &spec, &map, properties);
    pa_proplist_free(properties);
    if (!stream) {
        report("pa_stream_new_with_proplist(mContext, name, &spec, &map, properties)");
        return {};
    }
    // From here the object owns the stream, so the early return after a failed connect releases it
    // through the destructor.
    qor::auto_ptr<PulseStream> made(new PulseStream(*this, stream, direction, format, std::move(wake)));
    if (!made->connect(device, options))
        return {};
    return qor::auto_ptr<LinuxAudioUnit::Stream>(made.release());
}

qor::string property(const pa_proplist* properties, const char* key)
{
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? qor::string(value) : qor::string();
}

// One listing in progress; its callbacks append and signal the loop.
struct Listing
{
    pa_threaded_mainloop* loop;
    LinuxAudioUnit::Endpoints& found;
    bool failed = false;
};

// Called once per device and a last time with a null info. A negative end marks an error, a
// positive one the normal end of the list.
template <typename Info>
void onEndpoint(pa_context*, const Info* info, int end, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    if (end < 0)
        listing->failed = true;
    if (info) {
        LinuxAudioUnit::Endpoint endpoint;
        endpoint.name = qor::string(info->name ? info->name : "");
        endpoint.description = qor::string(info->description ? info->description : "");
        endpoint.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
        endpoint.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
        endpoint.vendorId = property(info->proplist, PA_PROP_DEVICE_VENDOR_ID);
        endpoint.productId = property(info->proplist, PA_PROP_DEVICE_PRODUCT_ID);
        // Only sources have a monitor link. Sinks keep the direction and monitor values that a new
        // Endpoint starts with.
        if constexpr (std::is_same_v<Info, pa_source_info>) {
            endpoint.direction = Direction::Capture;
            // A monitor source records what a sink is playing. Either sign is enough: a link to a
            // sink, or the device class property.
            endpoint.monitor = info->monitor_of_sink != PA_INVALID_INDEX ||
                               property(info->proplist, PA_PROP_DEVICE_CLASS) == "monitor";
        }
        listing->found.endpoints.push_back(std::move(endpoint));
    }
    pa_threaded_mainloop_signal(listing->loop, 0);
}

// An unreachable server counts as having no devices: the result is true with an empty listing.
// False means that a query failed on a working connection, and found may then hold part of the
// list.
bool PulseServer::enumerate(LinuxAudioUnit::Endpoints& found)
{
    found = {};
    if (!mLoop) {
        connected();
        return true;
    }
    const Locked hold(mLoop);
    if (!connected())
        return true;
    Listing listing{mLoop, found};
    if (!await(pa_context_get_sink_info_list(mContext, &onEndpoint<pa_sink_info>, &listing)) || listing.failed) {
        report("pa_context_get_sink_info_list(mContext, callback, &listing)");
        return false;
    }
    if (!await(pa_context_get_source_info_list(mContext, &onEndpoint<pa_source_info>, &listing)) || listing.failed) {
        report("pa_context_get_source_info_list(mContext, callback, &listing)");
        return false;
    }
    struct Defaults
    {
        pa_threaded_mainloop* loop;
        LinuxAudioUnit::Endpoints& found;
        bool answered = false;
    } defaults{mLoop, found};
    const bool asked = await(pa_context_get_server_info(
        mContext,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* into = static_cast<Defaults*>(data);
            if (info) {
                into->found.defaultSink = qor::string(info->default_sink_name ? info->default_sink_name : "");
                into->found.defaultSource = qor::string(info->default_source_name ? info->default_source_name : "");
                into->answered = true;
            }
            pa_threaded_mainloop_signal(into->loop, 0);
        },
        &defaults));
    if (!asked || !defaults.answered) {
        report("pa_context_get_server_info(mContext, callback, &defaults)");
        return false;
    }
    return true;
}

// Returns a snapshot by value. The await result is not passed on, so a failed query looks like an
// empty or shorter list.
qor::array<PulseServer::SinkInput> PulseServer::sinkInputs()
{
    struct List
    {
        pa_threaded_mainloop* loop;
        qor::array<SinkInput> inputs;
    } list{mLoop, {}};
    await(pa_context_get_sink_input_info_list(
        mContext,
        [](pa_context*, const pa_sink_input_info* info, int, void* data) {
            auto* into = static_cast<List*>(data);
            if (info)
                into->inputs.push_back({info->index, info->client, info->mute != 0});
            pa_threaded_mainloop_signal(into->loop, 0);
        },
        &list));
    return std::move(list.inputs);
}

// Returns the indexes to hand to unmute later. Streams that were muted before are left out, so
// that unmute does not turn on something the user had silenced.
qor::array<uint32_t> PulseServer::muteOthers()
{
    qor::array<uint32_t> muted;
    if (!mLoop)
        return muted;
    const Locked hold(mLoop);
    if (!connected())
        return muted;
    // This is the context's client index, which marks this program's own playback streams in the
    // list.
    const uint32_t own = pa_context_get_index(mContext);
    for (const SinkInput& input : sinkInputs()) {
        if (input.client == own || input.muted)
            continue;
        if (await(pa_context_set_sink_input_mute(mContext, input.index, 1, signalOnly, mLoop)))
            muted.push_back(input.index);
    }
    return muted;
}

void PulseServer::unmute(const qor::array<uint32_t>& streams)
{
    if (!mLoop || streams.empty())
        return;
    const Locked hold(mLoop);
    if (!connected())
        return;
    // The list is read again because streams may have ended or been unmuted since muteOthers;
    // those are passed over. The awaits inside the loop release the lock, but the loop runs over
    // its own snapshot.
    for (const SinkInput& input : sinkInputs())
        if (input.muted && std::find(streams.begin(), streams.end(), input.index) != streams.end())
            await(pa_context_set_sink_input_mute(mContext, input.index, 0, signalOnly, mLoop));
}

PulseStream::~PulseStream()
{
    const Locked hold(mServer.loop());
    // The callbacks hold a pointer to this object. They are removed under the lock before the
    // disconnect, so none can run while or after the object goes away.
    pa_stream_set_state_callback(mStream, nullptr, nullptr);
    pa_stream_set_read_callback(mStream, nullptr, nullptr);
    pa_stream_set_write_callback(mStream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(mStream)))
        pa_stream_disconnect(mStream);
    pa_stream_unref(mStream);
}

void PulseStream::onState(pa_stream* stream, void* self)
{
    auto* owner = static_cast<PulseStream*>(self);
    // The flag is set before the wake, so the I/O thread that wakes up finds the failure in
    // waitForIo and ends its loop.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        owner->mFailed.store(true);
        owner->mWake();
    }
    pa_threaded_mainloop_signal(owner->mServer.loop(), 0);
}

void PulseStream::onData(pa_stream*, size_t, void* self)
{
    static_cast<PulseStream*>(self)->mWake();
}

bool PulseStream::connect(const qor::string& device, const LinuxAudioUnit::StreamOptions& options)
{
    pa_stream_set_state_callback(mStream, &PulseStream::onState, this);
    // The stream starts corked, so no audio flows until start. It also stays on the device it was
    // opened for, and the server may adjust the device's latency to the sizes asked for below.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
    // Bytes for the wanted duration, at least 1 ms: 48000 frames of 4 bytes for 20 ms give 3840.
    // The product is formed in 64 bits before the division.
    const auto latencyBytes = uint32_t(uint64_t(mFormat.rate) * uint32_t(mFormat.frameBytes()) *
                                       uint32_t(std::max(options.bufferMilliseconds, 1)) / 1000);
    pa_buffer_attr attributes{};
    // In these attributes the value -1 leaves the choice to the server.
    attributes.maxlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    int result = 0;
    if (mDirection == Direction::Capture) {
        attributes.tlength = uint32_t(-1);
        attributes.fragsize = latencyBytes;
        pa_stream_set_read_callback(mStream, &PulseStream::onData, this);
        result = pa_stream_connect_record(mStream, device.c_str(), &attributes, flags);
    } else {
        // Requests of half the latency: the thread wakes twice per buffer rather than at the server's default.
        attributes.tlength = latencyBytes;
        // Dividing and multiplying by the frame size rounds down to whole frames. At 44100 with
        // 4-byte frames and 10 ms, the latency is 1764 bytes, half is 882, and the request becomes
        // 880.
        attributes.minreq = latencyBytes / 2 / uint32_t(mFormat.frameBytes()) * uint32_t(mFormat.frameBytes());
        attributes.fragsize = uint32_t(-1);
        pa_stream_set_write_callback(mStream, &PulseStream::onData, this);
        result = pa_stream_connect_playback(mStream, device.c_str(), &attributes, flags, nullptr, nullptr);
    }
    if (result < 0) {
        mServer.report(mDirection == Direction::Capture ? "pa_stream_connect_record(stream, devId, &attr, flags)"
                                                        : "pa_stream_connect_playback(stream, devId, &attr, flags)");
        return false;
    }
    // The connect call merely starts the connection. onState signals each change, and the wait
    // lets go of the lock so that it can run.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(mStream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            mServer.report(mDirection == Direction::Capture
                               ? "pa_stream_connect_record(stream, devId, &attr, flags)"
                               : "pa_stream_connect_playback(stream, devId, &attr, flags)");
            return false;
        }
        pa_threaded_mainloop_wait(mServer.loop());
    }
    const auto frameBytes = uint32_t(mFormat.frameBytes());
    // The server may grant other sizes than requested, so the frame counts come from its answer. A
    // playback grant of 3840 and 1920 bytes with 4-byte frames gives a buffer of 960 and a minimum
    // of 480 frames.
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(mStream)) {
        mBufferFrames = (mDirection == Direction::Capture ? granted->maxlength : granted->tlength) / frameBytes;
        mMinimumFrames = (mDirection == Direction::Capture ? granted->fragsize : granted->minreq) / frameBytes;
    }
    // This is the requested duration, not a measurement.
    mLatency = int64_t(options.bufferMilliseconds) * 1000;
    return true;
}

// Does not wait for the server: true means that the request was issued. On a failed stream it
// returns false without a call.
bool PulseStream::cork(bool on)
{
    const Locked hold(mServer.loop());
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(mStream)))
        return false;
    pa_operation* operation = pa_stream_cork(mStream, on ? 1 : 0, nullptr, nullptr);
    if (!operation)
        return false;
    pa_operation_unref(operation);
    return true;
}

bool PulseStream::peek(const void*& data, size_t& bytes)
{
    const Locked hold(mServer.loop());
    if (pa_stream_get_state(mStream) != PA_STREAM_READY)
        return false;
    // Leaves the fragment at the head of the queue; without a drop the next peek would return the
    // same one. The pointer stays usable after the lock is released, until that drop.
    return pa_stream_peek(mStream, &data, &bytes) == 0;
}

void PulseStream::drop()
{
    const Locked hold(mServer.loop());
    pa_stream_drop(mStream);
}

int64_t PulseStream::writableSize()
{
    const Locked hold(mServer.loop());
    if (pa_stream_get_state(mStream) != PA_STREAM_READY)
        return -1;
    const size_t size = pa_stream_writable_size(mStream);
    // The library reports an error as the largest size_t, which is turned into -1 here so that it
    // cannot pass for a huge amount of room.
    return size == size_t(-1) ? -1 : int64_t(size);
}

// Takes the wanted size in bytes and replaces it with the usable one. The library may offer more
// or less, so the smaller is taken and cut to whole frames: 3840 wanted and 3002 offered with
// 4-byte frames gives 3000. The result can be 0 with a return of true, and the caller then has to
// cancel.
bool PulseStream::beginWrite(void*& data, size_t& bytes)
{
    const Locked hold(mServer.loop());
    size_t granted = bytes;
    if (pa_stream_begin_write(mStream, &data, &granted) != 0 || !data)
        return false;
    bytes = std::min(bytes, granted) / size_t(mFormat.frameBytes()) * size_t(mFormat.frameBytes());
    return true;
}

bool PulseStream::write(const void* data, size_t bytes)
{
    const Locked hold(mServer.loop());
    // An offset of 0 relative to the write position appends the block directly after the previous
    // one.
    return pa_stream_write(mStream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

void PulseStream::cancelWrite()
{
    const Locked hold(mServer.loop());
    pa_stream_cancel_write(mStream);
}

// Returns -1 without a report when the stream is not ready, and -1 with one when the query failed.
int32_t PulseStream::volume()
{
    const Locked hold(mServer.loop());
    if (pa_stream_get_state(mStream) != PA_STREAM_READY)
        return -1;
    VolumeInfo read{mServer.loop()};
    // The stream's index is its number among the server's source outputs or sink inputs, which is
    // where the volume is kept, so the direction decides which list is asked.
    const uint32_t index = pa_stream_get_index(mStream);
    pa_operation* operation =
        mDirection == Direction::Capture
            ? pa_context_get_source_output_info(mServer.context(), index, &onVolumeInfo<pa_source_output_info>, &read)
            : pa_context_get_sink_input_info(mServer.context(), index, &onVolumeInfo<pa_sink_input_info>, &read);
    if (!mServer.await(operation) || read.percent < 0)
        mServer.report(mDirection == Direction::Capture ? "pa_context_get_source_output_info(mContext, index)"
                                                        : "pa_context_get_sink_input_info(mContext, index)");
    return read.percent;
}

bool PulseStream::setVolume(int32_t percent)
{
    const Locked hold(mServer.loop());
    if (pa_stream_get_state(mStream) != PA_STREAM_READY)
        return false;
    pa_cvolume volume;
    // 50 gives 32768 and 150 gives 98304, so amplification above the normal volume is possible.
    // Negative values become 0, and the upper clamp keeps the level within what the library
    // accepts.
    const auto level =
        pa_volume_t(std::clamp<int64_t>(int64_t(std::max(percent, 0)) * PA_VOLUME_NORM / 100, 0, PA_VOLUME_MAX));
    // Every channel gets the same level, so a balance set elsewhere is lost.
    pa_cvolume_set(&volume, uint8_t(mFormat.channels), level);
    struct Done
    {
        pa_threaded_mainloop* loop;
        bool success = false;
    } done{mServer.loop()};
    auto finished = [](pa_context*, int success, void* data) {
        auto* into = static_cast<Done*>(data);
        into->success = success != 0;
        pa_threaded_mainloop_signal(into->loop, 0);
    };
    const uint32_t index = pa_stream_get_index(mStream);
    pa_operation* operation =
        mDirection == Direction::Capture
            ? pa_context_set_source_output_volume(mServer.context(), index, &volume, finished, &done)
            : pa_context_set_sink_input_volume(mServer.context(), index, &volume, finished, &done);
    // The operation can end without the volume having changed, so the callback's success flag is
    // checked too.
    if (!mServer.await(operation) || !done.success) {
        mServer.report(mDirection == Direction::Capture ? "pa_context_set_source_output_volume(mContext, index)"
                                                        : "pa_context_set_sink_input_volume(mContext, index)");
        return false;
    }
    return true;
}
} // namespace

// Gives back an object even when the loop could not be started; the failure is reported by the
// first call that needs a connection.
qor::auto_ptr<LinuxAudioUnit::SoundServer> LinuxAudioUnit::pulseServer()
{
    return qor::auto_ptr<SoundServer>(new PulseServer());
}
