// The audio and video I/O as an RTP session drives them: their sessions, the groups that mix conference calls,
// the energy readings of an audio session, and the sinks that carry packets and payloads through a stream.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "net/qor_net_address.h"
#include "rtp/Rtp_Codec.h"
#include "rtp/Rtp_CodecInfo.h"
#include "rtp/Rtp_MediaClock.h"
#include "rtp/Rtp_Settings.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp::Bridge
{
class IVideoCodecInfo;

// Where the device side writes captured audio: blocks of any size, or a DTMF event covering count samples. Called on
// the device's capture thread; the audio I/O implements it.
class IAudioDataSink
{
public:
    virtual ~IAudioDataSink() = default;
    virtual void audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count) = 0;
    virtual void audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count) = 0;
};

// Where audio is read for playing; the time is the NTP timestamp of the device callback. Called on the device's render
// thread; the audio I/O and the tone sources implement it.
class IAudioDataSource
{
public:
    virtual ~IAudioDataSource() = default;
    // The samples written, up to count.
    virtual int32_t audioDataSourceRead(int32_t rate, int16_t* samples, int32_t count, int32_t minimum,
                                        uint64_t ntpTime) = 0;
    virtual void audioDataSourceReset() = 0;
};

// A music-on-hold or ring-back tone source that plays without the peer. Read on the render thread; the RTP session owns
// it, and the audio session borrows it.
class IIndependentAudioDataSource : public IAudioDataSource
{
public:
    // Renders at this rate from then on.
    virtual void setSampleRate(int32_t rate) = 0;
};
} // namespace Rtp::Bridge

namespace Rtp::Private
{
// Where a network's receive path hands one received RTP packet, called on the network's threads with no lock of
// the network held. The extension points at its 16-bit profile word and its length is in bytes (0 without one);
// the payload's length includes any padding; the arrival time is a 64-bit NTP timestamp. The media stream implements
// it.
class IPacketSink
{
public:
    virtual ~IPacketSink() = default;
    virtual void packetSinkWrite(bool marker, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp,
                                 uint32_t ssrc, int32_t csrcCount, const uint32_t* csrcs, int32_t paddingLength,
                                 const unsigned char* extension, int32_t extensionLength, const unsigned char* payload,
                                 int32_t payloadLength, uint64_t arrivalTime) = 0;
};

// Where encoded payloads go: the network's sender, an audio I/O dispatcher, or a stream that forwards to its
// network's sender. Called on the thread that encodes (the capture thread); its implementer outlives the encoders that
// write to it.
class IPayloadSink
{
public:
    virtual ~IPayloadSink() = default;
    virtual bool isSending() = 0;
    virtual void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length) = 0;
    virtual void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) = 0;
    // Sent only when nothing was sent for a while, unless forced.
    virtual void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                                bool force) = 0;
};

// The RTP timestamp and NTP play time of the audio being played, and when that was published. Set on the render thread
// and read on any thread under its lock; the audio stream owns it.
class PlayoutAnchor
{
public:
    // What the anchor holds; a value.
    struct Value
    {
        bool valid = false;
        uint32_t rtpTimestamp = 0;
        uint64_t ntpPlayTime = 0;
        uint64_t ntpTaken = 0;
    };
    void set(const Value& value)
    {
        const qor::thread::mutex::lock hold(mLock);
        mValue = value;
    }
    Value get() const
    {
        const qor::thread::mutex::lock hold(mLock);
        return mValue;
    }

private:
    mutable qor::thread::mutex mLock;
    Value mValue QOR_GUARDED_BY(mLock);
};

// What a video session reads of its call and asks of it, on the media threads. The session's video call implements it
// and outlives the video session.
class VideoCallContext
{
public:
    // The last sender report of one stream; a value.
    struct SenderReport
    {
        bool valid = false;
        uint32_t rtpTimestamp = 0;
        uint64_t ntpTimestamp = 0;
    };
    // The audio being played, the last sender reports of both streams and both outgoing clocks' rates (0 without
    // a clock). A value.
    struct LipSync
    {
        PlayoutAnchor::Value anchor;
        SenderReport audio;
        SenderReport video;
        int32_t audioUnitsPerMs = 0;
        int32_t videoUnitsPerMs = 0;
    };

    virtual ~VideoCallContext() = default;
    // The call's view on the display side.
    virtual uint32_t viewIdentifier() const noexcept = 0;
    // Takes the peer's request for a full picture.
    virtual bool takeKeyFrameRequest() = 0;
    // Asks the peer for a full picture.
    virtual void requestKeyFrameFromPeer() = 0;
    virtual LipSync lipSync() = 0;
};

// What a media I/O session is made from. A value filled on the engine's loop thread; what it points to is borrowed for
// the call.
struct MediaIoParameters
{
    const Settings::DelayRange* jitterBuffer = nullptr;
    const CodecOptions* codecOptions = nullptr;
    qor::array_const_ref<char> encoding;
    IPayloadSink* payloadSink = nullptr;
    // Every accepted payload: payload number to encoding name.
    const qor::array_map<int32_t, qor::string>* acceptedPayloads = nullptr;
    // The call's direction and whether an outgoing call sends live audio before its early session ends.
    Direction direction = Direction::Outgoing;
    bool liveOutgoingEarly = false;
    // Where the audio I/O publishes what plays; may be null.
    PlayoutAnchor* playout = nullptr;
    // The video session's call; may be null.
    VideoCallContext* videoCall = nullptr;
    qor::array_const_ref<char> name;
};

// The one audio I/O of the process, between every call's audio and the device: a platform names it as
// Siphone::Platform::AudioIo. Its sessions are made on the engine's loop thread and run on the device's capture and
// render threads under the I/O's and the sessions' locks; the phones' RTP context owns it.
class AudioIo
{
public:
    // The receive and send sides of one stream's codec (Rtp_CodecBasic.h).
    class DecoderBasic;
    class EncoderBasic;
    class PlayoutBuffer;

    // One stream's audio in the I/O: made and set up on the engine's loop thread, fed on the network thread and read on
    // the device's threads under its lock; the media stream owns it.
    class Session : public IPacketSink
    {
    public:
        // The sessions of one conference. Changed on the engine's loop thread; its members share it.
        class Group
        {
        public:
            virtual ~Group() = default;
            virtual void remove(Session& session) = 0;
            virtual void activate(bool active) = 0;
        };

        virtual ~Session() = default;
        // Null outside a group.
        virtual Group* group() const noexcept = 0;
        // The last measured energies; read under the session's own lock.
        virtual int32_t incomingEnergy() const noexcept = 0;
        virtual int32_t outgoingEnergy() const noexcept = 0;
        // Restarts that direction's measurement over windows of the period, in seconds.
        virtual void setIncomingAudioEnergyUpdatePeriod(double seconds) = 0;
        virtual void setOutgoingAudioEnergyUpdatePeriod(double seconds) = 0;
        // Borrowed; null removes the source.
        virtual void setMusicOnHoldSource(Bridge::IIndependentAudioDataSource* source) = 0;
        virtual void setRingBackToneSource(Bridge::IIndependentAudioDataSource* source) = 0;
        // The names of the codecs that decode and encode.
        virtual void codecNames(qor::string& incoming, qor::string& outgoing) const = 0;
        // The codec information of the session's dispatcher, for status reports; null without one.
        virtual const Bridge::IAudioCodecInfo* codecInfo() const noexcept { return nullptr; }
        // Our hold state and whether the peer holds us.
        virtual void setHoldState(HoldState, bool) {}
        // The early session was concluded.
        virtual void concludeEarlySession() {}
        // The clock of the encoder that serves the send codec, alive as long as this session; null without one.
        virtual IMediaClock* outgoingMediaClock() const noexcept { return nullptr; }
        // Received packets; an I/O that decodes nothing drops them.
        void packetSinkWrite(bool, uint8_t, uint32_t, uint32_t, uint32_t, int32_t, const uint32_t*, int32_t,
                             const unsigned char*, int32_t, const unsigned char*, int32_t, uint64_t) override
        {
        }
    };

    // The group that links an added session with a member's, made when neither has one; null from an I/O
    // that groups nothing.
    virtual Session::Group* groupOf(Session&, Session&) { return nullptr; }

    virtual ~AudioIo() = default;
    virtual const Codec::List& codecs() const noexcept = 0;
    // The descriptions the negotiation matches against; none by default.
    virtual Bridge::CodecCatalogue catalogue() const noexcept { return {}; }
    // None when no dispatcher serves these codec options and encoding.
    virtual qor::auto_ptr<Session> createSession(const MediaIoParameters&) { return {}; }
};

// The one video I/O of the process, between every call's video and the camera and displays: a platform names it as
// Siphone::Platform::VideoIo. Its sessions are made on the engine's loop thread and run on the capture and display
// threads under its locks; the phones' RTP context owns it.
class VideoIo
{
public:
    // The send and receive sides of one configuration's codec (Rtp_VideoIo.h).
    class EncoderBasic;
    class DecoderBasic;

    // One stream's video in the I/O: made and set up on the engine's loop thread, fed on the network thread and read on
    // the camera's and displays' threads under its locks; the media stream owns it.
    class Session : public IPacketSink
    {
    public:
        // The sessions of one conference. Changed on the engine's loop thread; its members share it.
        class Group
        {
        public:
            virtual ~Group() = default;
            virtual void activate(bool active) = 0;
        };

        virtual ~Session() = default;
        virtual Group* group() const noexcept = 0;
        // Which way video flows; unchanged flags change nothing.
        virtual void setMediaDirections(bool receive, bool send) = 0;
        // Non-zero while the call is held.
        virtual void setHoldWord(uint64_t word) = 0;
        // The early session was concluded: sending needs no early-media permission any more.
        virtual void endEarlyGate() = 0;
        virtual void codecNames(qor::string& incoming, qor::string& outgoing) const = 0;
        // The codec information of the session's send configuration, for status reports; null without one.
        virtual const Bridge::IVideoCodecInfo* codecInfo() const noexcept { return nullptr; }
        // Our hold state and whether the peer holds us.
        virtual void setHoldState(HoldState, bool) {}
        // The clock that stamps the send codec's payloads, alive as long as this session; null without one.
        virtual IMediaClock* outgoingMediaClock() const noexcept { return nullptr; }
        // Received packets; an I/O that decodes nothing drops them.
        void packetSinkWrite(bool, uint8_t, uint32_t, uint32_t, uint32_t, int32_t, const uint32_t*, int32_t,
                             const unsigned char*, int32_t, const unsigned char*, int32_t, uint64_t) override
        {
        }
    };

    // The group that links an added session with a member's, made when neither has one; null from an I/O
    // that groups nothing.
    virtual Session::Group* groupOf(Session&, Session&) { return nullptr; }

    virtual ~VideoIo() = default;
    virtual const Codec::List& codecs() const noexcept = 0;
    virtual Bridge::CodecCatalogue catalogue() const noexcept { return {}; }
    // Scales the encoders' bit rates by the factor (0.5 to 0.9 from the reported loss); false when the last
    // change is too recent.
    virtual bool scaleBitRate(double factor) = 0;
    // None when no dispatcher serves these codec options and encoding.
    virtual qor::auto_ptr<Session> createSession(const MediaIoParameters&) { return {}; }
};
} // namespace Rtp::Private
