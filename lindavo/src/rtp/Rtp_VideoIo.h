// The one video I/O of the process: captured frames encoded once per send configuration for every call,
// received payloads decoded per call, timed against the call's audio and handed to the display side.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time_platform.h"
#include "rtp/Rtp_MediaIo.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Rtp::Bridge
{
// Three values a frame reports of its format; what they mean is the codec's. Frames whose third value is 6 accumulate
// in a view's ready list instead of replacing it. A value.
struct VideoFormat
{
    int32_t values[3] = {};
    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// A captured or decoded frame. Handed between the camera, the codecs and the displays on their threads; whoever holds
// it owns it.
class IVideoFrame
{
public:
    virtual ~IVideoFrame() = default;
    virtual VideoFormat format() const noexcept = 0;
    virtual uint32_t rtpTimestamp() const noexcept = 0;
    virtual uint64_t ntpTime() const noexcept = 0;
};

// One RTP payload an encoder writes. Written on the capture thread; its packet set owns it.
class IWriteOnlyVideoPacket
{
public:
    virtual ~IWriteOnlyVideoPacket() = default;
    virtual qor::array<unsigned char>& data() noexcept = 0;
};

// The packets of one coded frame, or of a format description. Filled on the capture thread; the video I/O owns it.
class IWriteOnlyVideoPacketSet
{
public:
    virtual ~IWriteOnlyVideoPacketSet() = default;
    // Appends a packet of length bytes, all zero; its storage is wiped when freed.
    virtual IWriteOnlyVideoPacket& add(int32_t length) = 0;
};

// A platform video encoder. Called on the capture thread, under the dispatcher lock; the video I/O's dispatcher owns
// it.
class IVideoEncoder
{
public:
    virtual ~IVideoEncoder() = default;
    virtual void preferredSize(int32_t& width, int32_t& height) = 0;
    virtual int32_t preferredFrameRate() = 0;
    virtual bool queryFlag() = 0;
    virtual void setRateFactor(float factor) = 0;
    virtual void encodeFrame(IWriteOnlyVideoPacketSet& packets, const IVideoFrame& frame, bool keyFrame) = 0;
    // The packets that describe a new format.
    virtual void configure(IWriteOnlyVideoPacketSet& packets, const VideoFormat& format) = 0;
};

// A platform video decoder. Fed on the network threads and pulled on the display thread, under its stream's decoder
// lock; the video session owns it.
class IVideoDecoder
{
public:
    virtual ~IVideoDecoder() = default;
    virtual void packetSinkWrite(bool marker, uint32_t sequence, uint64_t ntpNow, uint32_t rtpTimestamp,
                                 const unsigned char* payload, int32_t length) = 0;
    // The status, 1 when the decoder needs a key frame; a decoded frame when one is ready.
    virtual int32_t pullFrame(qor::auto_ptr<IVideoFrame>& frame) = 0;
};

// A platform video codec. Constant, read on any thread; the platform holds it for the video I/O's life.
class IVideoCodecInfo : public ICommonCodecInfo
{
public:
    virtual Codec::Description description() const = 0;
    virtual qor::auto_ptr<IVideoEncoder> createEncoder(const CodecOptions& options) const = 0;
    virtual qor::auto_ptr<IVideoDecoder> createDecoder(const CodecOptions& options) const = 0;
};

// Where the camera side writes captured frames. Called on the capture thread; the video I/O implements it.
class IVideoDataSink
{
public:
    virtual ~IVideoDataSink() = default;
    virtual void preferredSize(int32_t& width, int32_t& height) = 0;
    virtual int32_t preferredFrameRate() = 0;
    virtual bool queryFlag() = 0;
    virtual void writeFrame(const IVideoFrame& frame) = 0;
    virtual void forwardEvent(int32_t a, int32_t b, int32_t c) = 0;
};

// What the display side reads, per view (the call's session number). Called on the display thread; the video I/O
// implements it.
class IVideoDataSource
{
public:
    virtual ~IVideoDataSource() = default;
    // The NTP time at which it wants to be called again.
    virtual uint64_t scheduleFrames() = 0;
    // Borrowed until returned or released; null when none is ready.
    virtual IVideoFrame* takeFrame(uint32_t view) = 0;
    virtual void returnFrame(uint32_t view) = 0;
    virtual void releaseFrame(uint32_t view) = 0;
};
} // namespace Rtp::Bridge

namespace Rtp::Bridge::VideoIo
{
// A registration with the video controller; destroying it unregisters, a display one after its thread ended. Made and
// destroyed on the engine's loop thread; the video I/O owns it.
class Handle
{
public:
    virtual ~Handle() = default;
};

// The camera and display side. Called on the engine's loop thread; the platform implements it and outlives the video
// I/O.
class IController
{
public:
    virtual ~IController() = default;
    // The capture side as the camera's consumer, or as a blank one.
    virtual qor::auto_ptr<Handle> createCapture(IVideoDataSink& sink, bool blank) = 0;
    // Starts a display thread that calls scheduleFrames and sleeps until the time it returns.
    virtual qor::auto_ptr<Handle> createPlayback(IVideoDataSource& source) = 0;
};
} // namespace Rtp::Bridge::VideoIo

namespace Rtp::Private
{
// The video I/O's encoder side: a platform encoder whose payloads carry one 90 kHz timeline. Called on the capture
// thread, under the dispatcher lock; the dispatcher owns it.
class VideoIo::EncoderBasic final : public Bridge::IVideoDataSink
{
public:
    // One encoded packet's bytes; the packet set owns it, on the capture thread.
    class WriteOnlyVideoPacket final : public Bridge::IWriteOnlyVideoPacket
    {
    public:
        qor::array<unsigned char>& data() noexcept override { return mData; }

    private:
        qor::array<unsigned char> mData;
    };

    // The packets of one encoded frame, reused from frame to frame; the encoder owns it, on the capture thread.
    class WriteOnlyVideoPacketSet final : public Bridge::IWriteOnlyVideoPacketSet
    {
    public:
        WriteOnlyVideoPacket& add(int32_t length) override;
        // Every packet in use back to the spares.
        void recycle();
        const std::vector<std::unique_ptr<WriteOnlyVideoPacket>>& packets() const noexcept { return mInUse; }

    private:
        std::vector<std::unique_ptr<WriteOnlyVideoPacket>> mInUse;
        std::vector<std::unique_ptr<WriteOnlyVideoPacket>> mSpare;
    };

    static constexpr int32_t forcedParameterSends = 40;

    // The sink is borrowed.
    EncoderBasic(IPayloadSink& sink, qor::auto_ptr<Bridge::IVideoEncoder> encoder);
    EncoderBasic(const EncoderBasic&) = delete;
    EncoderBasic& operator=(const EncoderBasic&) = delete;

    void preferredSize(int32_t& width, int32_t& height) override { mEncoder->preferredSize(width, height); }
    int32_t preferredFrameRate() override { return mEncoder->preferredFrameRate(); }
    bool queryFlag() override { return mEncoder->queryFlag(); }
    void writeFrame(const Bridge::IVideoFrame& frame) override;
    void forwardEvent(int32_t, int32_t, int32_t) override {}
    // Any thread: the next encoded frame is a key frame.
    void requestKeyFrame() noexcept { mKeyFrameRequested.store(true); }
    void setRateFactor(float factor) { mEncoder->setRateFactor(factor); }
    MediaClock2& mediaClock() noexcept { return mClock; }

private:
    IPayloadSink& mSink;
    qor::auto_ptr<Bridge::IVideoEncoder> mEncoder;
    std::atomic<bool> mKeyFrameRequested{false};
    WriteOnlyVideoPacketSet mFramePackets;
    Bridge::VideoFormat mFormat;
    WriteOnlyVideoPacketSet mParameterPackets;
    int32_t mParameterSends = 0;
    MediaClock2 mClock{90};
};

// The receive side of one session: a platform decoder fed with the payloads. Fed on the network thread and pulled on
// the display thread, under the session's lock; the session owns it.
class VideoIo::DecoderBasic final : public IPacketSink
{
public:
    explicit DecoderBasic(qor::auto_ptr<Bridge::IVideoDecoder> decoder);
    void packetSinkWrite(bool marker, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp, uint32_t ssrc,
                         int32_t csrcCount, const uint32_t* csrcs, int32_t paddingLength,
                         const unsigned char* extension, int32_t extensionLength, const unsigned char* payload,
                         int32_t payloadLength, uint64_t arrivalTime) override;
    int32_t pullFrame(qor::auto_ptr<Bridge::IVideoFrame>& frame) { return mDecoder->pullFrame(frame); }

private:
    qor::auto_ptr<Bridge::IVideoDecoder> mDecoder;
};

// The video I/O over the platform's camera and displays: one encoding per send configuration on the capture thread,
// each session's frames on the display threads, under its locks; sessions are made and set up on the engine's loop
// thread. A platform hands it to the phones as Siphone::Platform::VideoIo, and their registry owns it.
class VideoIoRouter final : public VideoIo, public Bridge::IVideoDataSink, public Bridge::IVideoDataSource
{
public:
    class Session;
    class Group;
    class Dispatcher;

    static constexpr int32_t maximumQueuedFrames = 30;
    static constexpr int64_t rateChangeSpacingMs = 3000;
    static constexpr int64_t keyFrameRequestSpacingMs = 500;

    // The controller is borrowed.
    VideoIoRouter(qor::array<qor::auto_ptr<Bridge::IVideoCodecInfo>> codecs, Bridge::VideoIo::IController& controller);
    ~VideoIoRouter() override;

    const Codec::List& codecs() const noexcept override { return mDescriptions; }
    Bridge::CodecCatalogue catalogue() const noexcept override;
    qor::auto_ptr<VideoIo::Session> createSession(const MediaIoParameters& parameters) override;
    VideoIo::Session::Group* groupOf(VideoIo::Session& added, VideoIo::Session& member) override;
    bool scaleBitRate(double factor) override;
    // Null when no dispatcher serves the configuration.
    MediaClock2* encoderMediaClock(const CodecOptions& options, qor::array_const_ref<char> name);
    void requestKeyFrame(const CodecOptions& options, qor::array_const_ref<char> name);

    void preferredSize(int32_t& width, int32_t& height) override;
    int32_t preferredFrameRate() override;
    bool queryFlag() override;
    void writeFrame(const Bridge::IVideoFrame& frame) override;
    void forwardEvent(int32_t a, int32_t b, int32_t c) override;

    uint64_t scheduleFrames() override;
    Bridge::IVideoFrame* takeFrame(uint32_t view) override;
    void returnFrame(uint32_t view) override;
    void releaseFrame(uint32_t view) override;

    // The first descriptor whose rtpmap name matches ignoring ASCII case; the first whose payload number text is
    // the decimal form of the type.
    const Bridge::IVideoCodecInfo* findCodecByName(qor::array_const_ref<char> name) const noexcept;
    const Bridge::IVideoCodecInfo* findCodecByPayloadNumber(int32_t payloadType) const noexcept;
    // The media part of a codec summary: video, and nothing else.
    static void codecMediaInfo(const Bridge::IVideoCodecInfo& descriptor, Codec::Description& record) noexcept;
    std::string encoderKey(const CodecOptions& options, qor::array_const_ref<char> name) const;

    // What the tests read.
    int32_t dispatcherCount() const;
    int32_t readyFrameCount(uint32_t view) const;
    bool captureOpen() const noexcept { return bool(mCapture); }
    bool captureBlank() const noexcept { return mCaptureBlank; }
    bool playbackOpen() const noexcept { return bool(mPlayback); }

private:
    friend class Session;
    friend class Group;
    using DispatcherMap = std::map<std::string, std::unique_ptr<Dispatcher>>;

    struct View
    {
        std::deque<qor::auto_ptr<Bridge::IVideoFrame>> ready;
        std::deque<qor::auto_ptr<Bridge::IVideoFrame>> inUse;
    };

    Dispatcher* forceGetDispatcher(const CodecOptions& options, qor::array_const_ref<char> name);
    void removeSession(Session& session);
    // Main thread, no lock held: the camera and display registrations that the sessions' flags need.
    void updateHandles();
    void clearDisplayState();
    // Under the dispatcher lock: the newest frame the display holds of the view; none without one.
    qor::auto_ptr<Bridge::IVideoFrame> takeBackInUse(uint32_t view);

    qor::array<qor::auto_ptr<Bridge::IVideoCodecInfo>> mCodecs;
    Codec::List mDescriptions;
    std::vector<const Bridge::ICommonCodecInfo*> mCatalogue;
    Bridge::VideoIo::IController& mController;

    // Session-list lock first, then the dispatcher lock.
    mutable qor::thread::mutex mSessionsLock;
    mutable qor::thread::mutex mDispatchersLock;
    std::vector<Session*> mSessions;
    DispatcherMap mDispatchers;
    std::vector<Group*> mGroups;
    qor::time::stopwatch mRateChange;

    // Main thread only.
    qor::auto_ptr<Bridge::VideoIo::Handle> mCapture;
    bool mCaptureBlank = false;
    qor::auto_ptr<Bridge::VideoIo::Handle> mPlayback;

    // Under the dispatcher lock.
    std::map<uint32_t, View> mViews;
};

// One encoding of the captured frames for every session of one send configuration. Fed on the capture thread under the
// dispatcher lock; the video I/O owns it while a session uses its configuration.
class VideoIoRouter::Dispatcher final : public IPayloadSink
{
public:
    explicit Dispatcher(qor::auto_ptr<Bridge::IVideoEncoder> encoder);

    bool isSending() override;
    void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length) override;
    void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) override;
    void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                        bool force) override;

    // Under the dispatcher lock.
    void addTarget(IPayloadSink& sink) { mTargets.push_back({&sink, true}); }
    // True when no target is left.
    bool removeTarget(IPayloadSink& sink);
    void setTargetActive(IPayloadSink& sink, bool active);
    EncoderBasic& encoder() noexcept { return mEncoder; }

private:
    struct Target
    {
        IPayloadSink* sink;
        bool active;
    };
    std::vector<Target> mTargets;
    EncoderBasic mEncoder;
};

// One call's video in the I/O. Made, set up and destroyed on the engine's loop thread; its packets come on the network
// thread and its frames leave on the capture and display threads, under the I/O's locks; the call's media stream owns
// it.
class VideoIoRouter::Session final : public VideoIo::Session, public IPayloadSink
{
public:
    // The conference group of this video I/O, not the seam's.
    using Group = VideoIoRouter::Group;

    // Registers itself; registered() is false when no dispatcher serves its send codec.
    Session(VideoIoRouter& io, const MediaIoParameters& parameters);
    ~Session() override;
    bool registered() const noexcept { return mDispatcher != nullptr; }

    void packetSinkWrite(bool marker, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp, uint32_t ssrc,
                         int32_t csrcCount, const uint32_t* csrcs, int32_t paddingLength,
                         const unsigned char* extension, int32_t extensionLength, const unsigned char* payload,
                         int32_t payloadLength, uint64_t arrivalTime) override;
    bool isSending() override;
    void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length) override;
    void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) override;
    void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                        bool force) override;

    VideoIo::Session::Group* group() const noexcept override;
    void setMediaDirections(bool receive, bool send) override;
    // The low word holds our hold, the high word theirs; receiving needs only the low one clear.
    void setHoldWord(uint64_t word) override;
    void setHoldState(HoldState ours, bool theirs) override;
    void endEarlyGate() override;
    void codecNames(qor::string& incoming, qor::string& outgoing) const override;
    const Bridge::IVideoCodecInfo* codecInfo() const noexcept override;
    IMediaClock* outgoingMediaClock() const noexcept override;

    // Leaves its own group and joins the other session's, made when the other has none.
    void joinGroup(Session& other);
    qor::shared_ptr<Group> groupReference() const;
    // The payload number texts of the receive and send codecs, with the receive and send flags. A value.
    struct StreamInfo
    {
        qor::string receivePayload;
        qor::string sendPayload;
        bool receive = false;
        bool send = false;
    };
    StreamInfo streamInfo() const;
    int32_t queuedFrameCount() const;
    // When a decoded frame is shown: aligned with the audio being played through both sender reports, else
    // relative to its arrival, else now.
    uint64_t displayTime(const Bridge::IVideoFrame& frame, uint64_t now) const;

private:
    friend class VideoIoRouter;
    friend Group;

    bool sendAllowed() const noexcept;
    // Display thread, under the session-list lock: pulls a frame when one is due and moves the due ones out;
    // the result is the earliest time this session wants to be looked at again.
    uint64_t schedule(uint64_t now, uint64_t horizon, uint64_t next);

    VideoIoRouter& mIo;
    VideoCallContext* mCall;
    uint32_t mView;
    CodecOptions mOptions;
    qor::string mSendCodecName;
    std::string mKey;
    IPayloadSink* mOutgoing;
    bool mEarlySendAllowed;
    std::vector<std::pair<int32_t, qor::string>> mPayloadMap;
    // Set at construction, stable for the session's life.
    Dispatcher* mDispatcher = nullptr;

    // The decoder lock first, then the stream lock.
    mutable qor::thread::mutex mDecoderLock;
    mutable qor::thread::mutex mLock;
    uint64_t mHoldWord = 0;
    bool mEarlyGate = true;
    bool mReceive = true;
    bool mSend = true;
    int32_t mLastPayloadType = 128;
    qor::time::stopwatch mKeyFrameRequests;
    std::map<uint64_t, qor::auto_ptr<Bridge::IVideoFrame>> mFrames;
    uint64_t mNextDecodeTime;
    qor::shared_ptr<DecoderBasic> mDecoder;
    qor::shared_ptr<Group> mGroup;
    // The member encoder while grouped; under the stream lock.
    EncoderBasic* mMemberEncoder = nullptr;
};

// Conference calls: each member is fed by an encoder of its own. Changed on the engine's loop thread and fed on the
// capture thread under the dispatcher lock; its members share it.
class VideoIoRouter::Group final : public VideoIo::Session::Group
{
public:
    explicit Group(VideoIoRouter& io);
    ~Group() override;

    static void add(const qor::shared_ptr<Group>& group, Session& session);
    // Takes the session out of its group; a single member left leaves too.
    static void removeFrom(Session& session);
    // Video members are fed alike whether the conference is active or not.
    void activate(bool) override {}
    int32_t memberCount() const;
    // Capture thread, under the dispatcher lock.
    void writeFrame(const Bridge::IVideoFrame& frame);

private:
    struct Member
    {
        Session* session;
        std::unique_ptr<EncoderBasic> encoder;
    };

    VideoIoRouter& mIo;
    mutable qor::thread::mutex mLock;
    std::vector<Member> mMembers;
};
} // namespace Rtp::Private
