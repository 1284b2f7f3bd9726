/*
 * Describes the audio codecs a call can use and builds their encoders and decoders. An info object
 * carries a codec's names, payload number and rates, writes our format parameters into the SDP and
 * folds the peer's into CodecOptions; the encoder and decoder are then created from those options,
 * so the negotiation has to come first. Encoders work on a packet size fixed at construction.
 * Decoders report how many samples a payload will yield, so that the caller can provide the room
 * before decode writes them. Codec state lives in the encoder or decoder object and carries over
 * from packet to packet.
 */
#include "rtp/Rtp_AudioCodecs.h"

#include "codecs/AmrwbFrame.h"
#include "codecs/AmrwbInterface.h"
#include "codecs/G711Ulaw.h"
#include "codecs/G722.h"
#include "codecs/G722Integer.h"
#include "codecs/G729a.h"
#include "core/qor_default_comparator.h"
#include "core/qor_format.h"
#include "core/qor_number_text.h"
#include "protocols/qor_sdp.h"
#include "text/qor_mime_content_type.h"

#include <gsm.h>
#include <modules/audio_coding/codecs/ilbc/ilbc.h>
#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace Rtp::Bridge
{
// Joins the packet time and the flag that enforces it, as in "20/1". Options that differ in other
// fields give the same key here.
qor::string IAudioCodecInfo::configurationKey(const CodecOptions& options) const
{
    return qor::formatted("%{}/%{}", options.packetTime, options.enforceOurPacketTime ? "1" : "0");
}
} // namespace Rtp::Bridge

namespace Rtp::Codec
{
namespace
{
using qor::array_const_ref;

// Takes the number after the slash, 8000 for "PCMU/8000". A name without a slash, or with
// something other than a 32-bit number after it, gives 0.
int32_t clockRateOf(array_const_ref<char> rtpmapName) noexcept
{
    const int32_t slash = array_const_ref<char>::index_of_char_nocase(rtpmapName, '/');
    int64_t rate = 0;
    if (slash >= rtpmapName.size() ||
        !qor::parse_signed_decimal(rate, INT32_MIN, INT32_MAX, rtpmapName.slice(slash + 1)))
        return 0;
    return int32_t(rate);
}

// The peer's payload as a content type, when it names the encoding ("opus" of "opus/48000").
bool theirParameters(const qor::sdp::media_description& line, array_const_ref<char> payload,
                     array_const_ref<char> rtpmapName, qor::mime::content_type& out)
{
    // Without a slash the index equals the length, so the whole name is taken as the encoding.
    const int32_t slash = array_const_ref<char>::index_of_char_nocase(rtpmapName, '/');
    const array_const_ref<char> encoding = rtpmapName.slice(0, slash);
    // The encoding must match as well, because a payload number alone does not identify a codec:
    // the dynamic numbers may mean something else to the peer.
    return qor::sdp::payload_content_type(out, payload, line) && out.is_audio() &&
           qor::nocase_comparator::equal(out.subtype, encoding);
}

bool hasParameter(const qor::mime::content_type& type, array_const_ref<char> name) noexcept
{
    // An absent name is reported as the index one past the end.
    return type.parameters.find_index(name) < type.parameters.size();
}

array_const_ref<char> parameter(const qor::mime::content_type& type, array_const_ref<char> name) noexcept
{
    return type.parameters.get(name).value.view();
}

// The range limit lets callers cast the result to int32_t without losing anything.
bool wholeNumber(array_const_ref<char> text, int64_t& value) noexcept
{
    return qor::parse_signed_decimal(value, INT32_MIN, INT32_MAX, text);
}

// One code per sample at 8000 Hz, 8 samples per millisecond of packet time. The law converts a whole packet in
// one call, so that no sample passes through memory on its way.
template <int32_t (*encodeAll)(const int16_t*, unsigned char*, int32_t) noexcept>
class G711Encoder final : public Bridge::IAudioEncoder
{
public:
    // One sample becomes one byte, so the same count serves as the packet's length and as its
    // largest payload.
    explicit G711Encoder(int32_t samples) : IAudioEncoder(samples, samples) {}
    qor::auto_ptr<IAudioEncoder> clone() const override
    {
        // There is no state to carry over: each sample is coded by itself, so the packet size is
        // all a clone needs.
        return qor::auto_ptr<IAudioEncoder>(new G711Encoder(samplesPerPacket()));
    }
    int32_t encode(unsigned char* payload, const int16_t* samples) override
    {
        encodeAll(samples, payload, samplesPerPacket());
        return samplesPerPacket();
    }
};

template <int32_t (*decodeAll)(const unsigned char*, int16_t*, int32_t) noexcept>
class G711Decoder final : public ConcealingDecoder
{
public:
    G711Decoder() : ConcealingDecoder(8000) {}
    int32_t decodedSampleCount(const unsigned char*, int32_t length) override { return std::max(length, 0); }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        decodeAll(payload, samples, length);
        // The history is what the concealer works from when a packet is lost, so it has to see the
        // decoded audio in playing order.
        mConcealer.addToHistory(samples, length);
    }
};

// Has the signature the encoder template expects, so that A-law and mu-law share one class.
int32_t alawEncode(const int16_t* samples, unsigned char* codes, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        codes[i] = PCMA::encodeSample(samples[i]);
    return count;
}

int32_t g711Samples(const CodecOptions& options) noexcept
{
    // A packet time of 20 gives 160 samples; zero or a negative one counts as 1 ms and gives 8.
    return 8 * std::max(options.packetTime, 1);
}

// One G.722 core's state, selected by the tag; plain data, so a copy continues the stream.
struct G722Core
{
    // Any other implementation is folded into ReferenceModernized, so the tag names exactly the
    // union member set up below, and the default branches of later switches reach that same
    // member.
    G722Core(G722Implementation implementation, bool encoder) noexcept
        : tag(implementation == G722Implementation::Reference || implementation == G722Implementation::Original
                  ? implementation
                  : G722Implementation::ReferenceModernized)
    {
        std::memset(&state, 0, sizeof state);
        switch (tag) {
        case G722Implementation::Reference:
            encoder ? g722ReferenceResetEncoder(state.reference) : g722ReferenceResetDecoder(state.reference);
            break;
        case G722Implementation::Original:
            // This core has one reset for both directions, so the encoder flag plays no part here.
            g722IntegerReset(state.integer);
            break;
        default:
            encoder ? g722ModernizedInitEncoder(state.modernized) : g722ModernizedInitDecoder(state.modernized);
            break;
        }
    }

    // Says which union member is live. It is set once, in the constructor; using another member's
    // functions on the state would misread its bytes.
    G722Implementation tag;
    union {
        G722ModernizedState modernized;
        G722ReferenceState reference;
        G722IntegerState integer;
    } state;
};

// The gain 2^s, the shift taken modulo 32.
int64_t g722Gain(const CodecOptions& options) noexcept
{
    return int64_t(1) << (uint32_t(options.g722ShiftValue) & 31);
}

class G722Encoder final : public Bridge::IAudioEncoder
{
public:
    // G.722 takes 16 samples per millisecond and sends one byte for every two: 20 ms is 320
    // samples and 160 bytes. A packet time below 1 counts as 1.
    G722Encoder(const CodecOptions& options)
        : IAudioEncoder(16 * std::max(options.packetTime, 1), 8 * std::max(options.packetTime, 1)),
          mCore(options.g722Implementation, true),
          mGain(g722Gain(options)),
          mScaled(size_t(samplesPerPacket())),
          mWords(size_t(samplesPerPacket() / 2))
    {
    }
    // Copies the core's state too, so the clone goes on from the same point in the stream. The
    // other stateful encoders here start their clones afresh.
    qor::auto_ptr<IAudioEncoder> clone() const override { return qor::auto_ptr<IAudioEncoder>(new G722Encoder(*this)); }
    int32_t encode(unsigned char* payload, const int16_t* samples) override
    {
        const int32_t count = samplesPerPacket();
        const int16_t* input = samples;
        // A gain of 1 skips the copy. Otherwise the input is divided, rounding towards zero: with
        // gain 4, 1003 becomes 250. The decoder multiplies by the same gain.
        if (mGain != 1) {
            for (int32_t i = 0; i < count; ++i)
                mScaled[size_t(i)] = static_cast<int16_t>(samples[i] / mGain);
            input = mScaled.data();
        }
        switch (mCore.tag) {
        case G722Implementation::Reference:
            g722ReferenceEncode(input, mWords.data(), count, mCore.state.reference);
            break;
        case G722Implementation::Original:
            g722IntegerEncode(input, mWords.data(), count, mCore.state.integer);
            break;
        default:
            // This core writes bytes straight into the payload and returns its own count; the
            // other two leave one code per 16-bit word, narrowed below.
            return g722ModernizedEncode(mCore.state.modernized, {input, count}, payload);
        }
        for (int32_t i = 0; i < count / 2; ++i)
            payload[i] = static_cast<unsigned char>(mWords[size_t(i)]);
        return count / 2;
    }

private:
    // The scratch vectors are only given their size, not their contents, since encode fills them
    // before it reads them.
    G722Encoder(const G722Encoder& other)
        : IAudioEncoder(other.samplesPerPacket(), other.maximumPayloadSize()),
          mCore(other.mCore),
          mGain(other.mGain),
          mScaled(other.mScaled.size()),
          mWords(other.mWords.size())
    {
    }

    G722Core mCore;
    int64_t mGain;
    // Scratch of one packet, sized once.
    std::vector<int16_t> mScaled;
    std::vector<int16_t> mWords;
};

class G722Decoder final : public ConcealingDecoder
{
public:
    explicit G722Decoder(const CodecOptions& options)
        : ConcealingDecoder(16000), mCore(options.g722Implementation, false), mGain(g722Gain(options))
    {
    }
    int32_t decodedSampleCount(const unsigned char*, int32_t length) override { return 2 * std::max(length, 0); }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        // Works in pieces of at most 160 codes, the size of mWords: 400 bytes go as 160, 160 and
        // 80. The core's state carries across pieces, so the cuts leave no mark in the sound. Each
        // code gives two samples, hence the doubled output offset.
        for (int32_t at = 0; at < length; at += kChunk) {
            const int32_t codes = std::min(kChunk, length - at);
            int16_t* out = samples + 2 * at;
            switch (mCore.tag) {
            case G722Implementation::Reference:
            case G722Implementation::Original:
                for (int32_t i = 0; i < codes; ++i)
                    mWords[i] = payload[at + i];
                if (mCore.tag == G722Implementation::Reference)
                    g722ReferenceDecode(mWords, out, 1, codes, mCore.state.reference);
                else
                    g722IntegerDecode(mWords, out, codes, mCore.state.integer);
                break;
            default:
                g722ModernizedDecode(mCore.state.modernized, {payload + at, codes}, out, 1);
                break;
            }
        }
        // The gain comes before the history, so that concealed audio continues at the level that
        // was played.
        applyGain(samples, 2 * std::max(length, 0));
        mConcealer.addToHistory(samples, 2 * std::max(length, 0));
    }

private:
    static constexpr int32_t kChunk = 160;

    // From the last sample back, the gain halves for good while a sample would leave 16 bits.
    void applyGain(int16_t* samples, int32_t count) noexcept
    {
        // With gain 4, a sample of 10000 exceeds 32767 / 4 = 8191, so the gain drops to 2 and the
        // sample becomes 20000. Samples after it in the packet have already been scaled by 4;
        // those before it, and all later packets, get 2 or less. Once the gain is 1 there is
        // nothing left to do.
        for (int32_t i = count - 1; i >= 0 && mGain > 1; --i) {
            while (mGain > 1 && (samples[i] < -32768 / mGain || samples[i] > 32767 / mGain))
                mGain /= 2;
            samples[i] = static_cast<int16_t>(samples[i] * mGain);
        }
    }

    // Must see the payloads in stream order, because each decode starts from the state the last
    // one left.
    G722Core mCore;
    int64_t mGain;
    int16_t mWords[kChunk];
};

class G729aEncoder final : public Bridge::IAudioEncoder
{
public:
    // The context is only allocated in the initialiser list; the codec needs its starting values
    // set before the first frame.
    explicit G729aEncoder(int32_t frames)
        : IAudioEncoder(kG729aFrameSamples * frames, kG729aFrameBytes * frames), mContext(new G729aContext)
    {
        g729aInitEncoder(*mContext);
    }
    qor::auto_ptr<IAudioEncoder> clone() const override
    {
        // The clone gets a newly initialised context, not a copy of this one, and so begins a new
        // stream.
        return qor::auto_ptr<IAudioEncoder>(new G729aEncoder(samplesPerPacket() / kG729aFrameSamples));
    }
    int32_t encode(unsigned char* payload, const int16_t* samples) override
    {
        const int32_t frames = samplesPerPacket() / kG729aFrameSamples;
        // Frames are coded in order through one context, since each depends on what the frames
        // before it left there.
        for (int32_t f = 0; f < frames; ++f)
            g729aEncodeFrame(samples + f * kG729aFrameSamples, payload + f * kG729aFrameBytes, *mContext);
        return frames * kG729aFrameBytes;
    }

private:
    qor::auto_ptr<G729aContext> mContext;
};

class G729aDecoder final : public Bridge::IAudioDecoder
{
public:
    G729aDecoder() : mContext(new G729aContext) { g729aInitDecoder(*mContext); }
    int32_t decodedSampleCount(const unsigned char*, int32_t length) override
    {
        // Dividing before multiplying drops a trailing part of a frame. decode uses the same
        // division, so it writes exactly this many samples.
        return std::max(length, 0) / kG729aFrameBytes * kG729aFrameSamples;
    }
    // The codec bridges the gap from its own context, so this must run on the decoder that plays
    // the stream. Only whole frames are written.
    bool conceal(int16_t* samples, int32_t count) override
    {
        for (int32_t f = 0; f < count / kG729aFrameSamples; ++f)
            g729aConcealFrame(samples + f * kG729aFrameSamples, *mContext);
        return true;
    }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        for (int32_t f = 0; f < std::max(length, 0) / kG729aFrameBytes; ++f)
            g729aDecodeFrame(payload + f * kG729aFrameBytes, samples + f * kG729aFrameSamples, *mContext);
    }

private:
    qor::auto_ptr<G729aContext> mContext;
};

// One full-rate frame is 20 ms at 8000 Hz.
constexpr int32_t gsmFrameSamples = 160;
constexpr int32_t gsmFrameBytes = 33;

class GsmEncoder final : public Bridge::IAudioEncoder
{
public:
    explicit GsmEncoder(int32_t frames)
        : IAudioEncoder(gsmFrameSamples * frames, gsmFrameBytes * frames), mState(gsm_create())
    {
    }
    // Each object creates its own library state, so each destroys its own; clone therefore creates
    // a second state rather than sharing the pointer.
    ~GsmEncoder() override { gsm_destroy(mState); }
    qor::auto_ptr<IAudioEncoder> clone() const override
    {
        return qor::auto_ptr<IAudioEncoder>(new GsmEncoder(samplesPerPacket() / gsmFrameSamples));
    }
    int32_t encode(unsigned char* payload, const int16_t* samples) override
    {
        const int32_t frames = samplesPerPacket() / gsmFrameSamples;
        for (int32_t f = 0; f < frames; ++f) {
            gsm_signal frame[gsmFrameSamples];
            // The library takes a pointer to non-const samples, so it is given a copy and the
            // caller's input stays as it was.
            std::memcpy(frame, samples + f * gsmFrameSamples, sizeof frame);
            gsm_encode(mState, frame, payload + f * gsmFrameBytes);
        }
        return frames * gsmFrameBytes;
    }

private:
    gsm mState;
};

class GsmDecoder final : public ConcealingDecoder
{
public:
    GsmDecoder() : ConcealingDecoder(8000), mState(gsm_create()) {}
    ~GsmDecoder() override { gsm_destroy(mState); }
    int32_t decodedSampleCount(const unsigned char*, int32_t length) override
    {
        return std::max(length, 0) / gsmFrameBytes * gsmFrameSamples;
    }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        for (int32_t f = 0; f < length / gsmFrameBytes; ++f) {
            gsm_byte frame[gsmFrameBytes];
            std::memcpy(frame, payload + f * gsmFrameBytes, sizeof frame);
            int16_t* block = samples + f * gsmFrameSamples;
            // The library refuses a frame without the GSM signature in its first bits; its 160
            // samples are then set to silence, so that the output holds no undefined values. The
            // silence goes into the history like any other block.
            if (gsm_decode(mState, frame, block) != 0)
                std::fill(block, block + gsmFrameSamples, int16_t(0));
            mConcealer.addToHistory(block, gsmFrameSamples);
        }
    }
    bool conceal(int16_t* samples, int32_t count) override
    {
        bool all = true;
        // The call stands before "&& all" so that a failure in one block does not keep the later
        // blocks from being filled. Blocks are the same length as those decode adds to the
        // history.
        for (int32_t done = 0; done + gsmFrameSamples <= count; done += gsmFrameSamples)
            all = mConcealer.conceal(samples + done, gsmFrameSamples) && all;
        return all;
    }

private:
    gsm mState;
};

// Opus runs at 8000, 16000 or 48000 Hz; anything else the library refuses becomes 48000.
int32_t opusRate(int32_t bandwidth) noexcept
{
    // Rates between, such as 12000 and 24000, also run at 48000.
    return bandwidth == 8000 || bandwidth == 16000 ? bandwidth : 48000;
}

// The length of the zeroed payload sent when encoding fails. A largest payload below this would
// let encode write past the buffer, which is why createEncoder keeps it as a lower bound.
constexpr int32_t opusFailedPayload = 4;

class OpusEncoder final : public Bridge::IAudioEncoder
{
public:
    OpusEncoder(const CodecOptions::Opus& settings, int32_t rate, int32_t samples, int32_t maximumPayload)
        : IAudioEncoder(samples, maximumPayload), mSettings(settings), mRate(rate)
    {
        int error = 0;
        mState = opus_encoder_create(mRate, 1, OPUS_APPLICATION_VOIP, &error);
        if (!mState)
            return;
        // Complexity and bit rate are set only on request; otherwise the library's defaults hold.
        if (mSettings.setComplexity)
            opus_encoder_ctl(mState, OPUS_SET_COMPLEXITY(mSettings.complexity));
        if (mSettings.setBitRate)
            opus_encoder_ctl(mState, OPUS_SET_BITRATE(mSettings.bitRate));
        opus_encoder_ctl(mState, OPUS_SET_INBAND_FEC(mSettings.useInbandFec ? 1 : 0));
        // The library weighs this loss figure when it decides whether to spend bits on FEC, so the
        // FEC switch alone may have no effect at 0 percent.
        opus_encoder_ctl(mState, OPUS_SET_PACKET_LOSS_PERC(mSettings.expectedPacketLoss));
        opus_encoder_ctl(mState, OPUS_SET_DTX(mSettings.useDtx ? 1 : 0));
        opus_encoder_ctl(mState, OPUS_SET_VBR(mSettings.useVbr ? 1 : 0));
    }
    ~OpusEncoder() override { opus_encoder_destroy(mState); }
    // The clone keeps the negotiated settings: a copy that forgot them would code at other rates.
    qor::auto_ptr<IAudioEncoder> clone() const override
    {
        return qor::auto_ptr<IAudioEncoder>(
            new OpusEncoder(mSettings, mRate, samplesPerPacket(), maximumPayloadSize()));
    }
    int32_t encode(unsigned char* payload, const int16_t* samples) override
    {
        // The library treats the payload limit as a hard cap and returns either the bytes written
        // or a negative error.
        const opus_int32 length =
            mState ? opus_encode(mState, samples, samplesPerPacket(), payload, maximumPayloadSize()) : -1;
        if (length > 0)
            return length;
        // The caller still gets a payload to send, so a failed packet does not look like one lost
        // on the way.
        std::fill(payload, payload + opusFailedPayload, (unsigned char)0);
        return opusFailedPayload;
    }

private:
    CodecOptions::Opus mSettings;
    int32_t mRate;
    ::OpusEncoder* mState = nullptr;
};

class OpusDecoder final : public Bridge::IAudioDecoder
{
public:
    explicit OpusDecoder(int32_t rate)
    {
        int error = 0;
        // One channel, at the rate chosen from the options. If creation fails the state is null,
        // and the methods below report no samples or false.
        mState = opus_decoder_create(rate, 1, &error);
    }
    ~OpusDecoder() override { opus_decoder_destroy(mState); }
    int32_t decodedSampleCount(const unsigned char* payload, int32_t length) override
    {
        if (!mState || length <= 0)
            return 0;
        // The library reads the length from the packet itself and returns a negative error for a
        // malformed one, which becomes 0.
        return std::max(opus_decoder_get_nb_samples(mState, payload, length), 0);
    }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        const int32_t count = decodedSampleCount(payload, length);
        // The count is the one decodedSampleCount gives the caller, so the library gets exactly
        // the room that was provided. Any other result fills the block with silence.
        if (count > 0 && opus_decode(mState, payload, length, samples, count, 0) != count)
            std::fill(samples, samples + count, int16_t(0));
    }
    bool conceal(int16_t* samples, int32_t count) override
    {
        // A null payload asks the library to continue the sound by itself for count samples, so
        // count should be the length of the missing audio.
        return mState && count > 0 && opus_decode(mState, nullptr, 0, samples, count, 0) == count;
    }
    int32_t fecSampleCount(const unsigned char* payload, int32_t length) override
    {
        // The lost packet is taken to be as long as the packet that carries its copy.
        return decodedSampleCount(payload, length);
    }
    bool decodeFec(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        const int32_t count = decodedSampleCount(payload, length);
        // The payload is that of the packet after the lost one, and the last argument asks for the
        // copy it holds of the earlier audio. This has to come before that same payload is decoded
        // normally.
        return count > 0 && opus_decode(mState, payload, length, samples, count, 1) == count;
    }

private:
    ::OpusDecoder* mState = nullptr;
};
// The frame sizes of the two iLBC modes. A packet time of 30 selects 240 samples in 50 bytes; any
// other value selects 20 ms, 160 samples in 38 bytes.
struct IlbcMode
{
    int16_t milliseconds;
    int32_t samples;
    int32_t bytes;

    explicit IlbcMode(int32_t packetTime) noexcept
        : milliseconds(packetTime == 30 ? 30 : 20),
          samples(packetTime == 30 ? 240 : 160),
          bytes(packetTime == 30 ? 50 : 38)
    {
    }
};

class IlbcEncoder final : public Bridge::IAudioEncoder
{
public:
    // Turns the packet time into a mode first, because the base class needs sizes from it; the
    // private constructor also serves clone.
    explicit IlbcEncoder(int32_t packetTime) : IlbcEncoder(IlbcMode(packetTime)) {}
    ~IlbcEncoder() override { WebRtcIlbcfix_EncoderFree(mState); }
    qor::auto_ptr<IAudioEncoder> clone() const override { return qor::auto_ptr<IAudioEncoder>(new IlbcEncoder(mMode)); }
    int32_t encode(unsigned char* payload, const int16_t* samples) override
    {
        // A frame that fails, or an encoder that could not be created, gives a zeroed payload of
        // the normal length, so the packet size stays constant.
        if (!mState || WebRtcIlbcfix_Encode(mState, samples, size_t(mMode.samples), payload) != mMode.bytes)
            std::fill(payload, payload + mMode.bytes, (unsigned char)0);
        return mMode.bytes;
    }

private:
    explicit IlbcEncoder(IlbcMode mode) : IAudioEncoder(mode.samples, mode.bytes), mMode(mode)
    {
        // If creation fails mState stays null, which encode checks before it calls the library.
        if (WebRtcIlbcfix_EncoderCreate(&mState) == 0 && mState)
            WebRtcIlbcfix_EncoderInit(mState, mMode.milliseconds);
    }

    IlbcMode mMode;
    IlbcEncoderInstance* mState = nullptr;
};

class IlbcDecoder final : public Bridge::IAudioDecoder
{
public:
    explicit IlbcDecoder(int32_t packetTime) : mMode(packetTime)
    {
        if (WebRtcIlbcfix_DecoderCreate(&mState) == 0 && mState)
            WebRtcIlbcfix_DecoderInit(mState, mMode.milliseconds);
    }
    ~IlbcDecoder() override { WebRtcIlbcfix_DecoderFree(mState); }
    int32_t decodedSampleCount(const unsigned char*, int32_t length) override
    {
        // The frame size comes from the negotiated mode, not from the payload: 100 bytes are two
        // frames, 480 samples, in 30 ms mode. A remainder shorter than a frame is ignored.
        return std::max(length, 0) / mMode.bytes * mMode.samples;
    }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        for (int32_t f = 0; f < length / mMode.bytes; ++f) {
            int16_t speechType = 0;
            int16_t* frame = samples + f * mMode.samples;
            // A frame that fails to decode becomes silence by itself; the frames around it are
            // kept.
            if (!mState || WebRtcIlbcfix_Decode(mState, payload + f * mMode.bytes, size_t(mMode.bytes), frame,
                                                &speechType) != mMode.samples)
                std::fill(frame, frame + mMode.samples, int16_t(0));
        }
    }
    bool conceal(int16_t* samples, int32_t count) override
    {
        // The library counts lost audio in frames, not samples: 480 samples in 30 ms mode are 2
        // frames.
        const int32_t frames = std::max(count, 0) / mMode.samples;
        if (mState && frames > 0)
            WebRtcIlbcfix_DecodePlc(mState, samples, size_t(frames));
        return true;
    }

private:
    IlbcMode mMode;
    IlbcDecoderInstance* mState = nullptr;
};

// One AMR-WB frame, 20 ms at 16000 Hz.
constexpr int32_t amrwbFrameSamples = 320;
constexpr int16_t amrwbSentMode = 8;
// The most frames accepted from a received packet; frameCount gives 0 for a longer list.
constexpr int32_t amrwbMaximumFrames = 10;
// The entry and up to 70 payload bytes: the core never reads past it, however short the payload.
constexpr int32_t amrwbFrameBuffer = 71;

int32_t amrwbSpeechBytes(int32_t bits) noexcept
{
    // Rounds up, so that the last partly used byte is counted: 477 bits take 60 bytes.
    return (bits + 7) / 8;
}

// Bit 0 is the top bit of the first byte. In the bytes F0 80, six bits from position 4 are 000010,
// which is 2. No length is passed, so the caller must first check that the bits lie within the
// payload.
uint32_t readBits(const unsigned char* bytes, int64_t position, int32_t count) noexcept
{
    uint32_t value = 0;
    for (int64_t bit = position; bit < position + count; ++bit)
        value = value << 1 | uint32_t((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    return value;
}

// Writes bits most significant first into zeroed bytes, never past the limit.
struct BitPacker
{
    unsigned char* out;
    int64_t limitBits;
    int64_t position = 0;

    void put(uint32_t value, int32_t count) noexcept
    {
        // Zero bits only move the position on, which is why the bytes must start out zeroed. A put
        // of 15 in 4 bits at the start gives F0. Bits beyond the limit are dropped and the
        // position stops there.
        for (int32_t i = count - 1; i >= 0 && position < limitBits; --i, ++position)
            if ((value >> i) & 1)
                out[position / 8] = static_cast<unsigned char>(out[position / 8] | (0x80 >> (position % 8)));
    }
};

class AmrwbEncoder final : public Bridge::IAudioEncoder
{
public:
    // Room for the one leading header byte and 70 bytes for each frame, enough for either packing.
    AmrwbEncoder(int32_t frames, bool octetAligned)
        : IAudioEncoder(amrwbFrameSamples * frames, 70 * frames + 1),
          mOctetAligned(octetAligned),
          mState(amrwbEncoderCreate()),
          mFrames(size_t(frames) * kAmrwbMaxFrameBytes),
          mBits(size_t(frames))
    {
    }
    ~AmrwbEncoder() override { amrwbEncoderDestroy(mState); }
    qor::auto_ptr<IAudioEncoder> clone() const override
    {
        return qor::auto_ptr<IAudioEncoder>(new AmrwbEncoder(frameCount(), mOctetAligned));
    }
    int32_t encode(unsigned char* payload, const int16_t* samples) override
    {
        const int32_t frames = frameCount();
        for (int32_t f = 0; f < frames; ++f) {
            // The core clears the two lowest bits of its input in place.
            std::copy(samples + f * amrwbFrameSamples, samples + (f + 1) * amrwbFrameSamples, mSpeech);
            uint8_t* frame = mFrames.data() + f * kAmrwbMaxFrameBytes;
            amrwbEncode(mState, amrwbSentMode, mSpeech, frame, 0);
            // The length is read from the header the core wrote, not assumed from the requested
            // mode, so the packing follows what was really produced.
            mBits[size_t(f)] = amrwbFrameBits(frame[0]);
        }
        return mOctetAligned ? packOctetAligned(payload) : packBandwidthEfficient(payload);
    }

private:
    int32_t frameCount() const noexcept { return samplesPerPacket() / amrwbFrameSamples; }
    const uint8_t* frame(int32_t f) const noexcept { return mFrames.data() + f * kAmrwbMaxFrameBytes; }
    // Tells whether another frame comes after this one, which the F bit of a table entry has to
    // announce.
    bool followed(int32_t f) const noexcept { return f + 1 < frameCount(); }

    int32_t packOctetAligned(unsigned char* payload) const noexcept
    {
        const int32_t frames = frameCount();
        // The upper four bits hold mode request 15, which states no preference; the
        // bandwidth-efficient form writes the same value in 4 bits.
        payload[0] = 0xF0;
        // All table entries come before the first speech byte: with two frames the entries are at
        // 1 and 2 and speech starts at 3.
        int32_t at = 1 + frames;
        for (int32_t f = 0; f < frames; ++f) {
            // 0x7C keeps the frame type and quality bits of the core's header; the top bit is set
            // on every entry but the last.
            payload[1 + f] = static_cast<unsigned char>((frame(f)[0] & 0x7C) | (followed(f) ? 0x80 : 0));
            const int32_t bytes = amrwbSpeechBytes(mBits[size_t(f)]);
            std::copy(frame(f) + 1, frame(f) + 1 + bytes, payload + at);
            at += bytes;
        }
        return at;
    }

    int32_t packBandwidthEfficient(unsigned char* payload) const noexcept
    {
        // The packer only sets bits, so whatever the buffer held before would otherwise show
        // through.
        std::fill(payload, payload + maximumPayloadSize(), (unsigned char)0);
        BitPacker packer{payload, int64_t(maximumPayloadSize()) * 8};
        packer.put(15, 4);
        // Six bits per entry: F, four bits of type and the quality bit, the last five taken from
        // the core's header without its two padding bits.
        for (int32_t f = 0; f < frameCount(); ++f)
            packer.put(uint32_t((followed(f) ? 0x20 : 0) | (frame(f)[0] >> 2 & 0x1F)), 6);
        // Speech goes in bit by bit because a frame may start and end inside a byte, with no
        // padding between frames.
        for (int32_t f = 0; f < frameCount(); ++f)
            for (int32_t bit = 0; bit < mBits[size_t(f)]; ++bit)
                packer.put(readBits(frame(f) + 1, bit, 1), 1);
        // Only the very end is padded to a byte. One frame of 477 bits makes 4 + 6 + 477 = 487
        // bits, sent in 61 bytes.
        return int32_t((packer.position + 7) / 8);
    }

    bool mOctetAligned;
    AmrwbEncoderInterface* mState;
    int16_t mSpeech[amrwbFrameSamples];
    // Each frame's header and speech bytes, and its bit count.
    std::vector<uint8_t> mFrames;
    std::vector<int32_t> mBits;
};

class AmrwbDecoder final : public Bridge::IAudioDecoder
{
public:
    explicit AmrwbDecoder(bool octetAligned) : mOctetAligned(octetAligned), mState(amrwbDecoderCreate()) {}
    ~AmrwbDecoder() override { amrwbDecoderDestroy(mState); }
    int32_t decodedSampleCount(const unsigned char* payload, int32_t length) override
    {
        // Counts from the table entries alone; frames that decode later rejects are still included
        // and stay silent.
        return amrwbFrameSamples * frameCount(payload, length);
    }
    bool conceal(int16_t* samples, int32_t count) override
    {
        for (int32_t f = 0; f < count / amrwbFrameSamples; ++f) {
            uint8_t frame[amrwbFrameBuffer] = {};
            // A zeroed frame with a last argument of 2 requests concealment, where received frames
            // pass 0. It goes through the same state, so the sound continues from the last frame
            // decoded.
            amrwbDecode(mState, frame, samples + f * amrwbFrameSamples, 2);
        }
        return true;
    }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        // The count also vouches for the table: every entry the two methods below read lies within
        // the payload.
        const int32_t frames = frameCount(payload, length);
        // Frames after a stop stay silent rather than undefined.
        std::fill(samples, samples + frames * amrwbFrameSamples, int16_t(0));
        if (mOctetAligned)
            decodeOctetAligned(samples, payload, length, frames);
        else
            decodeBandwidthEfficient(samples, payload, length, frames);
    }

private:
    // The entries up to the first without F; 0 when none ends within the payload or more than 10 come first.
    int32_t frameCount(const unsigned char* payload, int32_t length) const noexcept
    {
        const int64_t entryBits = mOctetAligned ? 8 : 6;
        const int64_t start = mOctetAligned ? 8 : 4;
        for (int32_t n = 1; n <= amrwbMaximumFrames; ++n) {
            // In the bandwidth-efficient form the entries start at bits 4, 10, 16 and so on. A
            // payload of one byte ends before the first entry does and gives 0.
            const int64_t position = start + (n - 1) * entryBits;
            if (position + entryBits > int64_t(std::max(length, 0)) * 8)
                return 0;
            if (!readBits(payload, position, 1))
                return n;
        }
        return 0;
    }

    void decodeOctetAligned(int16_t* samples, const unsigned char* payload, int32_t length, int32_t frames)
    {
        int32_t at = 1 + frames;
        for (int32_t f = 0; f < frames; ++f) {
            uint8_t frame[amrwbFrameBuffer] = {};
            // The F bit is cleared because the core expects only type and quality in its header
            // byte.
            frame[0] = static_cast<uint8_t>(payload[1 + f] & 0x7F);
            // A frame whose type needs more bytes than remain ends the payload.
            if (at + amrwbSpeechBytes(amrwbFrameBits(frame[0])) > length)
                return;
            // Offers the core whatever follows, up to the 70 bytes the buffer holds after the
            // header; how much of it belongs to this frame is learnt from the return value.
            const int32_t available = std::min(length - at, amrwbFrameBuffer - 1);
            std::copy(payload + at, payload + at + available, frame + 1);
            const int used = amrwbDecode(mState, frame, samples + f * amrwbFrameSamples, 0);
            if (used == 0)
                return;
            // The returned length includes the header byte, which came from the table and not from
            // the speech data.
            at += used - 1;
        }
    }

    void decodeBandwidthEfficient(int16_t* samples, const unsigned char* payload, int32_t length, int32_t frames)
    {
        // Speech starts right after the 4-bit header and the 6-bit entries: bit 16 for two frames.
        int64_t position = 4 + 6 * int64_t(frames);
        for (int32_t f = 0; f < frames; ++f) {
            uint8_t frame[amrwbFrameBuffer] = {};
            // The entry's frame type and quality, after its F bit.
            frame[0] = static_cast<uint8_t>(readBits(payload, 5 + 6 * int64_t(f), 5) << 2);
            const int32_t bits = amrwbFrameBits(frame[0]);
            // A frame cut short ends the payload. The check must precede the copy, which relies on
            // these bits being there.
            if (int64_t(length) * 8 - position < bits)
                return;
            const int32_t offset = int32_t(position % 8);
            // The whole bytes the frame touches. The second of two 477-bit frames starts at bit
            // 493: the offset is 5 and it touches 61 bytes, although its speech fills only 60.
            const int32_t spanned = (offset + bits + 7) / 8;
            std::copy(payload + position / 8, payload + position / 8 + spanned, frame + 1);
            // Brings the frame's first bit to the top of the byte after the header, where the core
            // expects speech to start.
            qor::array_ref<unsigned char>(frame + 1, spanned).shift_left(offset);
            const int32_t bytes = amrwbSpeechBytes(bits);
            std::fill(frame + 1 + bytes, frame + 1 + spanned, uint8_t(0));
            // Clears the bits of the next frame that came along in the last byte. With 477 bits
            // five are used, and the mask keeps the upper five. The index is bytes, not bytes - 1,
            // because the header takes the first place.
            if (bits % 8 != 0)
                frame[bytes] = static_cast<uint8_t>(frame[bytes] & (0xFF << (8 - bits % 8)));
            // Any other length means the core saw a different frame than the table announced, so
            // the position of the next one could not be relied on.
            if (amrwbDecode(mState, frame, samples + f * amrwbFrameSamples, 0) != 1 + bytes)
                return;
            position += bits;
        }
    }

    bool mOctetAligned;
    AmrwbDecoderInterface* mState;
};
} // namespace

// mClockRate is parsed from mRtpmapName, so that member has to be declared, and thereby
// initialised, first. The clock rate counts RTP timestamps and can differ from the rate of the
// audio.
AudioInfo::AudioInfo(const char16_t* displayName, const char16_t* displayNameShort, const char* rtpmapName,
                     const char* payloadNumber, int32_t bitsPerSecond, int32_t sampleRate)
    : mDisplayName(displayName),
      mDisplayNameShort(displayNameShort),
      mRtpmapName(rtpmapName),
      mPayloadNumber(payloadNumber),
      mBitsPerSecond(bitsPerSecond),
      mClockRate(clockRateOf(mRtpmapName)),
      mSampleRate(sampleRate)
{
}

Description AudioInfo::description() const
{
    Description out;
    out.displayName = mDisplayName;
    out.displayNameShort = mDisplayNameShort;
    out.bitsPerSecond = mBitsPerSecond;
    out.identifier = mPayloadNumber;
    int64_t number = 0;
    // payloadNumber keeps its default when the text is not a number; identifier carries the text
    // in any case.
    if (wholeNumber(mPayloadNumber, number))
        out.payloadNumber = int32_t(number);
    return out;
}

PCMU::Info::Info() : AudioInfo(u"G.711 \u03BC-law", u"\u03BC-law", "PCMU/8000", "0", 128000, 8000) {}

qor::auto_ptr<Bridge::IAudioEncoder> PCMU::Info::createEncoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioEncoder>(new G711Encoder<g711UlawEncode>(g711Samples(options)));
}

qor::auto_ptr<Bridge::IAudioDecoder> PCMU::Info::createDecoder(const CodecOptions&) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new G711Decoder<g711UlawDecode>());
}

// The RTP clock of G.722 is 8000 by convention although the audio runs at 16000: 20 ms advance the
// timestamp by 160 but hold 320 samples. Deriving one from the other would be wrong by a factor of
// two.
G722::Info::Info() : AudioInfo(u"G.722", u"G.722", "G722/8000", "9", 128000, 16000) {}

qor::auto_ptr<Bridge::IAudioEncoder> G722::Info::createEncoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioEncoder>(new G722Encoder(options));
}

qor::auto_ptr<Bridge::IAudioDecoder> G722::Info::createDecoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new G722Decoder(options));
}

G729a::Info::Info() : AudioInfo(u"G.729A", u"G.729", "G729/8000", "18", 16000, 8000) {}

void G729a::Info::writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                 const CodecOptions&) const
{
    // Tells the peer not to send Annex B silence frames, which are shorter than a speech frame and
    // which the decoder would ignore.
    line.attributes.fmtp.set(payload, "annexb=no");
}

qor::auto_ptr<Bridge::IAudioEncoder> G729a::Info::createEncoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioEncoder>(new G729aEncoder(framesPerPacket(options.packetTime)));
}

qor::auto_ptr<Bridge::IAudioDecoder> G729a::Info::createDecoder(const CodecOptions&) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new G729aDecoder());
}

int32_t G729a::framesPerPacket(int32_t packetTime) noexcept
{
    // Rounds up to whole frames of 10 ms: 25 gives 3, and 0 or less gives 1. The wider type keeps
    // the addition from overflowing.
    return int32_t(std::max((int64_t(packetTime) + 9) / 10, int64_t(1)));
}

void Amrwb::CommonInfo::writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                       const CodecOptions& options) const
{
    line.attributes.fmtp.set(payload,
                             options.amrwbOctetAligned ? "octet-align=1;max-red=0" : "octet-align=0;max-red=0");
}

void Amrwb::CommonInfo::readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                        CodecOptions& options) const
{
    qor::mime::content_type theirs;
    // Only the exact value "1" selects the octet-aligned form. When the peer's parameters cannot
    // be read or belong to another encoding, the option keeps its value.
    if (theirParameters(line, payload, encodingName(), theirs))
        options.amrwbOctetAligned = parameter(theirs, "octet-align") == array_const_ref<char>("1");
}

void Amrwb::CommonInfo::checkTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                         qor::string& encoding) const
{
    // The plain name is set first, so a peer without readable parameters counts as compatible.
    encoding = encodingName();
    qor::mime::content_type theirs;
    if (!theirParameters(line, payload, encodingName(), theirs))
        return;
    // An absent parameter is acceptable; a present one must have exactly the supported text. A
    // mode-set of "0,1,2" is therefore refused, as the encoder requests a fixed mode outside it.
    const auto other = [&theirs](const char* name, const char* supported) {
        return hasParameter(theirs, name) && parameter(theirs, name) != array_const_ref<char>(supported);
    };
    // For interleaving, its mere presence is enough to refuse, since the decoder reads frames in
    // the order they arrive. The suffix makes the name differ from the codec's own.
    if (other("mode-set", "0,1,2,3,4,5,6,7,8") || other("crc", "0") || other("robust-sorting", "0") ||
        hasParameter(theirs, "interleaving"))
        encoding.append("/Unsupported");
}

Amrwb::Info::Info() : CommonInfo(u"AMR-WB (G.722.2)", u"AMR-WB", "AMR-WB/16000", "107", 47700, 16000) {}

qor::auto_ptr<Bridge::IAudioEncoder> Amrwb::Info::createEncoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioEncoder>(
        new AmrwbEncoder(framesPerPacket(options.packetTime), options.amrwbOctetAligned));
}

qor::auto_ptr<Bridge::IAudioDecoder> Amrwb::Info::createDecoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new AmrwbDecoder(options.amrwbOctetAligned));
}

int32_t Amrwb::framesPerPacket(int32_t packetTime) noexcept
{
    // Rounds down to whole frames of 20 ms, at least one: 50 gives 2. The G.729 count rounds up
    // instead.
    return std::max(packetTime / 20, 1);
}

namespace
{
// The code of a sample's eighth m, truncated towards zero: segment s keeps the four bits below the magnitude's top
// bit, shifted right by s (by 1 in segment 0); the top bit adds 16 to the code.
constexpr unsigned char alawCode(int32_t m) noexcept
{
    // The limit of 4095 brings -4096 into the highest segment and keeps the code within 7 bits,
    // leaving the top bit for the sign.
    const auto magnitude = uint32_t(std::min(m < 0 ? -m : m, 4095));
    // Or-ing 32 sets a smallest width of 6, so the shift is at least 1 and small values land in
    // segment 0. For sample 1000 the eighth is 125, 7 bits wide: the shift is 2 and the code 16 +
    // 31 = 47.
    const int32_t shift = int32_t(std::bit_width(magnitude | 32u)) - 5;
    const int32_t code = ((shift - 1) << 4) + int32_t(magnitude >> shift);
    // A-law transmits every other bit inverted. The 47 above becomes AF with the sign bit and FA
    // on the wire.
    return (unsigned char)((m >= 0 ? code | 0x80 : code) ^ 0x55);
}

// Indexed by the eighth's low 13 bits: every eighth of a 16-bit sample, -4096 to 4095, has its own.
constexpr auto alawCodes = [] {
    std::array<unsigned char, 8192> codes{};
    for (int32_t m = -4096; m < 4096; ++m)
        codes[size_t(m & 8191)] = alawCode(m);
    return codes;
}();

// The sample of a code: the middle of its segment's step, 2 × step + 1 eighths of the segment's unit above the
// segment's base (none in segment 0), the top bit positive.
constexpr int16_t alawSample(int32_t code) noexcept
{
    const int32_t c = code ^ 0x55;
    const int32_t segment = (c >> 4) & 0x07;
    const int32_t step = c & 0x0F;
    // Code FA gives segment 2 and step 15: 63 << 4 = 1008, for the 1000 that went in. In segment 0
    // the smallest result is 8, so no code decodes to exactly zero.
    const int32_t magnitude = segment == 0 ? (step * 2 + 1) << 3 : ((step + 16) * 2 + 1) << (segment + 2);
    return int16_t((c & 0x80) ? magnitude : -magnitude);
}

constexpr auto alawSamples = [] {
    std::array<int16_t, 256> samples{};
    for (int32_t code = 0; code < 256; ++code)
        samples[size_t(code)] = alawSample(code);
    return samples;
}();

// One packet through the table, as mu-law's.
int32_t alawDecode(const unsigned char* codes, int16_t* samples, int32_t count) noexcept
{
    // The table has 256 entries, one for every value a byte can take, so no code needs a range
    // check.
    return g711DecodeByTable(alawSamples.data(), codes, samples, count);
}
} // namespace

unsigned char PCMA::encodeSample(int16_t sample) noexcept
{
    // The division rounds towards zero, so samples from -7 to 7 share the code of zero. A right
    // shift would round negative samples down and pick other codes.
    return alawCodes[size_t((sample / 8) & 8191)];
}

int16_t PCMA::decodeSample(unsigned char code) noexcept
{
    return alawSamples[code];
}

PCMA::Info::Info() : AudioInfo(u"G.711 A-law", u"A-law", "PCMA/8000", "8", 128000, 8000) {}

qor::auto_ptr<Bridge::IAudioEncoder> PCMA::Info::createEncoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioEncoder>(new G711Encoder<alawEncode>(g711Samples(options)));
}

qor::auto_ptr<Bridge::IAudioDecoder> PCMA::Info::createDecoder(const CodecOptions&) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new G711Decoder<alawDecode>());
}

int32_t GSM::framesPerPacket(int32_t packetTime) noexcept
{
    // Rounds to the nearest 20 ms frame with a tie going down: 30 gives 1, 31 gives 2. The result
    // is at least 1.
    return std::max((packetTime + 9) / 20, 1);
}

GSM::Info::Info() : AudioInfo(u"GSM (RPE-LTP)", u"GSM", "GSM/8000", "3", 26400, 8000) {}

qor::auto_ptr<Bridge::IAudioEncoder> GSM::Info::createEncoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioEncoder>(new GsmEncoder(framesPerPacket(options.packetTime)));
}

qor::auto_ptr<Bridge::IAudioDecoder> GSM::Info::createDecoder(const CodecOptions&) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new GsmDecoder());
}

Opus::Info::Info() : AudioInfo(u"Opus", u"Opus", "opus/48000", "103", 64000, 48000) {}

void Opus::Info::writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                const CodecOptions& options) const
{
    const CodecOptions::Opus& opus = options.opus;
    qor::string text = qor::formatted("maxplaybackrate=%{}", opus.bandwidth);
    // A bit rate outside the range the format allows is left out rather than sent, even when it is
    // set.
    if (opus.setBitRate && opus.bitRate >= 6000 && opus.bitRate <= 510000)
        text.append(qor::formatted(";maxaveragebitrate=%{}", opus.bitRate));
    if (opus.useInbandFec)
        text.append(";useinbandfec=1");
    if (opus.useDtx)
        text.append(";usedtx=1");
    // Variable bit rate is what a peer assumes without a parameter, so only its absence is
    // written.
    if (!opus.useVbr)
        text.append(";cbr=1");
    line.attributes.fmtp.set(payload, std::move(text));
}

void Opus::Info::readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                 CodecOptions& options) const
{
    qor::mime::content_type theirs;
    if (!theirParameters(line, payload, encodingName(), theirs))
        return;
    CodecOptions::Opus& opus = options.opus;
    // The rate assumed when the peer states no limit or one that cannot be parsed.
    int32_t rate = 48000;
    int64_t value = 0;
    if (hasParameter(theirs, "maxplaybackrate")) {
        // Rounds up to a rate opusRate keeps: 12000 becomes 16000, and 24000 becomes 48000.
        if (wholeNumber(parameter(theirs, "maxplaybackrate"), value))
            rate = value <= 8000 ? 8000 : value <= 16000 ? 16000 : 48000;
    } else if (hasParameter(theirs, "maxcodedaudiobandwidth")) {
        const array_const_ref<char> band = parameter(theirs, "maxcodedaudiobandwidth");
        if (qor::nocase_comparator::equal(band, "nb"))
            rate = 8000;
        else if (qor::nocase_comparator::equal(band, "wb"))
            rate = 16000;
    }
    // The peer can lower our bandwidth but not raise it: ours at 16000 stays there against 48000.
    opus.bandwidth = std::min(rate, opus.bandwidth);
    // A figure in range replaces our bit rate and switches the setting on, even when none was
    // configured; anything else leaves both alone.
    if (wholeNumber(parameter(theirs, "maxaveragebitrate"), value) && value >= 6000 && value <= 510000) {
        opus.bitRate = int32_t(value);
        opus.setBitRate = true;
    }
    const array_const_ref<char> one("1");
    // FEC and DTX survive only if we want them and the peer asks for them. The peer can turn
    // variable bit rate off but not on.
    opus.useInbandFec = opus.useInbandFec && parameter(theirs, "useinbandfec") == one;
    opus.useDtx = opus.useDtx && parameter(theirs, "usedtx") == one;
    if (opus.useVbr && parameter(theirs, "cbr") == one)
        opus.useVbr = false;
}

int32_t Opus::Info::adjustPacketTime(int32_t milliseconds) const
{
    int32_t best = 10;
    for (int32_t choice : {20, 40, 60}) {
        const int64_t distance = int64_t(choice) - milliseconds;
        const int64_t bestDistance = int64_t(best) - milliseconds;
        // The strict comparison lets the shorter time win a tie: 30 gives 20, 15 gives 10.
        // Anything above 60 gives 60.
        if ((distance < 0 ? -distance : distance) < (bestDistance < 0 ? -bestDistance : bestDistance))
            best = choice;
    }
    return best;
}

int32_t Opus::Info::sampleRate(const CodecOptions& options) const
{
    // Follows the negotiated bandwidth, so it can be lower than the 48000 given to the
    // constructor; the RTP clock of Opus stays at 48000 regardless.
    return opusRate(options.opus.bandwidth);
}

qor::auto_ptr<Bridge::IAudioEncoder> Opus::Info::createEncoder(const CodecOptions& options) const
{
    const int32_t rate = sampleRate(options);
    // Uses the adjusted time because the library accepts only certain frame lengths: 25 ms at
    // 16000 Hz becomes 20 ms, 320 samples.
    const int32_t samples = adjustPacketTime(options.packetTime) * rate / 1000;
    // At least room for the 4-byte payload that stands in for a failed packet.
    const int32_t maximumPayload =
        options.maximumTransmissionUnit > 0 ? std::max(options.maximumTransmissionUnit - 40, opusFailedPayload) : 4056;
    // A transmission unit of 1500 allows 1460 payload bytes; an unset one allows 4056.
    return qor::auto_ptr<Bridge::IAudioEncoder>(new OpusEncoder(options.opus, rate, samples, maximumPayload));
}

qor::auto_ptr<Bridge::IAudioDecoder> Opus::Info::createDecoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new OpusDecoder(sampleRate(options)));
}

ILBCA::Info::Info() : AudioInfo(u"iLBC", u"iLBC", "ILBC/8000", "102", 20100, 8000) {}

void ILBCA::Info::writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                 const CodecOptions& options) const
{
    // Must agree with how IlbcMode reads the same option once the packet time is 20 or 30, as
    // readTheirFormat leaves it.
    line.attributes.fmtp.set(payload, options.packetTime < 30 ? "mode=20" : "mode=30");
}

void ILBCA::Info::readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                                  CodecOptions& options) const
{
    // Unless we want 20 ms the answer is 30 whatever the peer says; the peer's mode matters only
    // when ours is 20.
    if (options.packetTime != 20) {
        options.packetTime = 30;
        return;
    }
    int64_t theirMode = 0;
    qor::mime::content_type theirs;
    if (!theirParameters(line, payload, encodingName(), theirs) || !wholeNumber(parameter(theirs, "mode"), theirMode) ||
        (theirMode != 20 && theirMode != 30)) {
        int64_t packetTime = 0;
        // Nearer to 20 than to 30 gives 20; a tie, an absent or a broken packet time gives 30.
        theirMode = wholeNumber(line.attributes.ptime, packetTime) && packetTime < 25 ? 20 : 30;
    }
    // Encoder and decoder both take their frame size from this value, so it has to be settled
    // before either is created.
    options.packetTime = theirMode == 20 ? 20 : 30;
}

qor::auto_ptr<Bridge::IAudioEncoder> ILBCA::Info::createEncoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioEncoder>(new IlbcEncoder(options.packetTime));
}

qor::auto_ptr<Bridge::IAudioDecoder> ILBCA::Info::createDecoder(const CodecOptions& options) const
{
    return qor::auto_ptr<Bridge::IAudioDecoder>(new IlbcDecoder(options.packetTime));
}

// The numbers equal the payload numbers the constructors above pass as text; a new codec needs
// both to match. An unknown number gives a null pointer.
qor::auto_ptr<AudioInfo> createAudioCodecInfo(int32_t identifier)
{
    switch (identifier) {
    case 0:
        return qor::auto_ptr<AudioInfo>(new PCMU::Info());
    case 3:
        return qor::auto_ptr<AudioInfo>(new GSM::Info());
    case 8:
        return qor::auto_ptr<AudioInfo>(new PCMA::Info());
    case 9:
        return qor::auto_ptr<AudioInfo>(new G722::Info());
    case 18:
        return qor::auto_ptr<AudioInfo>(new G729a::Info());
    case 102:
        return qor::auto_ptr<AudioInfo>(new ILBCA::Info());
    case 103:
        return qor::auto_ptr<AudioInfo>(new Opus::Info());
    case 107:
        return qor::auto_ptr<AudioInfo>(new Amrwb::Info());
    default:
        return {};
    }
}

// Reads a list such as "9, 0, 8" and keeps its order. Entries that are not numbers or name no
// known codec are skipped, and a repeated number gives a second object.
qor::array<qor::auto_ptr<AudioInfo>> createAudioCodecInfos(qor::array_const_ref<char> identifiers)
{
    qor::array<qor::auto_ptr<AudioInfo>> out;
    while (!identifiers.empty()) {
        const int32_t comma = array_const_ref<char>::index_of_char_nocase(identifiers, ',');
        const array_const_ref<char> entry = identifiers.slice(0, comma).trim();
        // The rest is cut off before the entry is examined, so skipping an entry still moves on.
        // Without another comma the rest becomes empty and the loop ends.
        identifiers = comma < identifiers.size() ? identifiers.slice(comma + 1) : array_const_ref<char>();
        int64_t identifier = 0;
        if (!wholeNumber(entry, identifier))
            continue;
        if (qor::auto_ptr<AudioInfo> info = createAudioCodecInfo(int32_t(identifier)))
            out.push_back(std::move(info));
    }
    return out;
}
} // namespace Rtp::Codec
