// The video I/O on fakes: a controller that counts its registrations, a codec whose encoder and decoder
// record what they are asked and answer what the test sets, frames that count their destruction, and a call.
#pragma once

#include "Rtp_TestAudioIo.h"
#include "rtp/Rtp_VideoIo.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Rtp::Test
{
// The created counters only go up, while an open counter follows the lifetime of its handles. A
// test thus sees a release when the open counter falls and the created one stays: after one camera
// capture is made and dropped, cameraCreated is 1 and cameraOpen is 0.
struct VideoController final : Bridge::VideoIo::IController
{
    // Stands for one registration. It counts through a reference to a member of the controller, so
    // the controller must outlive the handles it gave out.
    struct Handle final : Bridge::VideoIo::Handle
    {
        Handle(std::atomic<int>& c) : count(c) { ++count; }
        ~Handle() override { --count; }
        std::atomic<int>& count;
    };
    // The sink is not kept, so no frame ever comes from this capture; `blank` only picks which
    // pair of counters moves.
    qor::auto_ptr<Bridge::VideoIo::Handle> createCapture(Bridge::IVideoDataSink&, bool blank) override
    {
        ++(blank ? blankCreated : cameraCreated);
        return qor::auto_ptr<Bridge::VideoIo::Handle>(new Handle(blank ? blankOpen : cameraOpen));
    }
    qor::auto_ptr<Bridge::VideoIo::Handle> createPlayback(Bridge::IVideoDataSource&) override
    {
        ++playbackCreated;
        return qor::auto_ptr<Bridge::VideoIo::Handle>(new Handle(playbackOpen));
    }
    // Plain integers changed without a lock: read them on the thread that creates, or once it is
    // done. The open counters are atomic, so a handle can go on another thread while the test
    // reads.
    int cameraCreated = 0;
    int blankCreated = 0;
    int playbackCreated = 0;
    std::atomic<int> cameraOpen{0};
    std::atomic<int> blankOpen{0};
    std::atomic<int> playbackOpen{0};
};

// A frame without picture data, always 352 by 288. The two destruction records are optional, and
// where given they must outlive the frame.
struct VideoFrame final : Bridge::IVideoFrame
{
    VideoFrame(int32_t kind, uint32_t rtp, uint64_t ntp, std::atomic<int>* destroyedCount = nullptr, int32_t id = 0,
               std::atomic<int32_t>* lastDestroyedId = nullptr)
        : formatValues{{352, 288, kind}},
          timestamp(rtp),
          time(ntp),
          destroyed(destroyedCount),
          lastDestroyed(lastDestroyedId),
          identifier(id)
    {
    }
    // Two separate atomic updates, the count first, so both describe this frame only once the
    // destructor has finished.
    ~VideoFrame() override
    {
        if (destroyed)
            ++*destroyed;
        if (lastDestroyed)
            *lastDestroyed = identifier;
    }
    Bridge::VideoFormat format() const noexcept override { return formatValues; }
    uint32_t rtpTimestamp() const noexcept override { return timestamp; }
    uint64_t ntpTime() const noexcept override { return time; }

    Bridge::VideoFormat formatValues;
    uint32_t timestamp;
    uint64_t time;
    std::atomic<int>* destroyed;
    std::atomic<int32_t>* lastDestroyed;
    int32_t identifier;
};

// What every encoder and decoder of one codec shares with the test.
struct VideoCodecScript
{
    // Guards the records and the answers of pullFrame against a media thread. The encoder's size,
    // frame rate and flag queries read their fields without it, so set those before the session
    // runs.
    std::mutex lock;
    int32_t width = 176;
    int32_t height = 144;
    int32_t frameRate = 15;
    bool flag = true;
    // Packets per coded frame and per format description.
    int32_t framePackets = 2;
    // With the defaults, a configure and one coded frame add 3 + 2 = 5 packets.
    int32_t parameterPackets = 3;
    // One entry for each encodeFrame call, in call order. Encoders made one after another from the
    // same script go on in the same list.
    std::vector<bool> keyFrames;
    std::vector<float> rateFactors;
    int configures = 0;
    int encodersMade = 0;
    int decodersMade = 0;
    // What the decoders were handed: payload bytes of each packet.
    std::vector<std::vector<unsigned char>> decoded;
    // What pullFrame answers; a frame is made when `frameKind` is not negative.
    int32_t pullStatus = 0;
    // Stays in force until the test changes it: while it is 0 or more, each pull makes another
    // frame.
    int32_t frameKind = -1;
    uint32_t frameRtp = 0;
    // Decoded frames keep pointers to this and to lastDestroyedFrame, so the script must outlive
    // them.
    std::atomic<int> framesDestroyed{0};
    // The decoded frames are numbered from 0; the number of the last one destroyed, -1 before.
    std::atomic<int32_t> lastDestroyedFrame{-1};
    // Shared by the decoders of the script, so a decoder made later goes on with the numbering
    // instead of starting again at 0.
    int32_t nextFrameId = 0;
};

struct VideoEncoder final : Bridge::IVideoEncoder
{
    explicit VideoEncoder(VideoCodecScript& s) : script(s) {}
    void preferredSize(int32_t& w, int32_t& h) override
    {
        w = script.width;
        h = script.height;
    }
    int32_t preferredFrameRate() override { return script.frameRate; }
    bool queryFlag() override { return script.flag; }
    void setRateFactor(float factor) override
    {
        const std::lock_guard<std::mutex> hold(script.lock);
        script.rateFactors.push_back(factor);
    }
    // The picture is not read. The first byte of each packet is its index in the frame, so the
    // order can be checked at the far end: framePackets 2 gives packets starting with 0 and 1. The
    // other nine bytes are not written here.
    void encodeFrame(Bridge::IWriteOnlyVideoPacketSet& packets, const Bridge::IVideoFrame&, bool keyFrame) override
    {
        const std::lock_guard<std::mutex> hold(script.lock);
        script.keyFrames.push_back(keyFrame);
        for (int32_t i = 0; i < script.framePackets; ++i)
            packets.add(10).data()[0] = (unsigned char)(i);
    }
    // The packets' content is not set; their size of 4 bytes tells them from the 10-byte packets
    // of a frame.
    void configure(Bridge::IWriteOnlyVideoPacketSet& packets, const Bridge::VideoFormat&) override
    {
        const std::lock_guard<std::mutex> hold(script.lock);
        ++script.configures;
        for (int32_t i = 0; i < script.parameterPackets; ++i)
            packets.add(4);
    }
    VideoCodecScript& script;
};

struct VideoDecoder final : Bridge::IVideoDecoder
{
    explicit VideoDecoder(VideoCodecScript& s) : script(s) {}
    // Copies the payload, so the record stays valid after the caller's buffer is gone.
    void packetSinkWrite(bool, uint32_t, uint64_t, uint32_t, const unsigned char* payload, int32_t length) override
    {
        const std::lock_guard<std::mutex> hold(script.lock);
        script.decoded.emplace_back(payload, payload + length);
    }
    // Frame and status are independent of each other and of the packets received. With a negative
    // frameKind `frame` is left as the caller passed it, and the status is still returned.
    int32_t pullFrame(qor::auto_ptr<Bridge::IVideoFrame>& frame) override
    {
        const std::lock_guard<std::mutex> hold(script.lock);
        if (script.frameKind >= 0)
            frame.reset(new VideoFrame(script.frameKind, script.frameRtp, Private::ntpNow(), &script.framesDestroyed,
                                       script.nextFrameId++, &script.lastDestroyedFrame));
        return script.pullStatus;
    }
    VideoCodecScript& script;
};

// Keeps the two text pointers, not copies, so the texts must outlive the codec, as string literals
// do.
struct VideoCodec final : Bridge::IVideoCodecInfo
{
    VideoCodec(const char* name, const char* payload, VideoCodecScript& s) : encoding(name), number(payload), script(s)
    {
    }
    Codec::Description description() const override
    {
        Codec::Description d;
        d.identifier = number;
        return d;
    }
    // The method is const, yet it counts in the script, which it reaches through a reference. The
    // encoder keeps that reference too, so the script must outlive it.
    qor::auto_ptr<Bridge::IVideoEncoder> createEncoder(const CodecOptions&) const override
    {
        const std::lock_guard<std::mutex> hold(script.lock);
        ++script.encodersMade;
        return qor::auto_ptr<Bridge::IVideoEncoder>(new VideoEncoder(script));
    }
    qor::auto_ptr<Bridge::IVideoDecoder> createDecoder(const CodecOptions&) const override
    {
        const std::lock_guard<std::mutex> hold(script.lock);
        ++script.decodersMade;
        return qor::auto_ptr<Bridge::IVideoDecoder>(new VideoDecoder(script));
    }
    qor::array_const_ref<char> encodingName() const noexcept override { return encoding; }
    qor::array_const_ref<char> payloadText() const noexcept override { return number; }
    // The usual RTP clock of video: at the script's 15 frames per second, successive frames are
    // 90000 / 15 = 6000 ticks apart.
    int32_t clockRate() const noexcept override { return 90000; }

    const char* encoding;
    const char* number;
    VideoCodecScript& script;
};

// One call as the video session sees it.
struct VideoCall final : Private::VideoCallContext
{
    explicit VideoCall(uint32_t view) : identifier(view) {}
    uint32_t viewIdentifier() const noexcept override { return identifier; }
    // Reads and clears in one step, so a request set by the test is taken once, even if two
    // threads ask.
    bool takeKeyFrameRequest() override { return peerAsked.exchange(false); }
    void requestKeyFrameFromPeer() override { ++requests; }
    LipSync lipSync() override
    {
        const std::lock_guard<std::mutex> hold(lock);
        return sync;
    }

    uint32_t identifier;
    std::atomic<bool> peerAsked{false};
    std::atomic<int> requests{0};
    // Guards `sync`, which the session may read while the test changes it.
    std::mutex lock;
    LipSync sync;
};

// One video stream's negotiated terms (H.264 on 125, VP8 on 96, telephone events on 101), where its payloads go,
// and its call.
struct VideoStream
{
    explicit VideoStream(uint32_t view) : call(view)
    {
        payloads.set(125, qor::string("H264/90000"));
        payloads.set(96, qor::string("VP8/90000"));
        payloads.set(101, qor::string("telephone-event/8000"));
    }
    CodecOptions options;
    qor::array_map<int32_t, qor::string> payloads;
    PayloadRecorder sink;
    VideoCall call;
};

// The parameters point into `s` and copy nothing from it, so the stream must stay alive for as
// long as the session uses them.
inline qor::auto_ptr<Private::VideoIo::Session> openVideoSession(Private::VideoIo& io, VideoStream& s,
                                                                 const char* encoding = "H264/90000",
                                                                 Direction direction = Direction::Outgoing,
                                                                 bool live = false)
{
    Private::MediaIoParameters p;
    p.codecOptions = &s.options;
    p.encoding = encoding;
    p.payloadSink = &s.sink;
    p.acceptedPayloads = &s.payloads;
    p.direction = direction;
    p.liveOutgoingEarly = live;
    p.videoCall = &s.call;
    return io.createSession(p);
}
} // namespace Rtp::Test
