// An RTP session on fakes for the SDP tests: a codec catalogue, networks with fixed addresses, an MSRP session,
// and the probe that reaches the session's negotiation and our description.
#pragma once

#include "rtp/Rtp_Session.h"

#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace Rtp
{
struct NegotiationProbe
{
    static Session::MediaStream& stream(Session& s, bool video)
    {
        return video ? static_cast<Session::MediaStream&>(s.mVideoStream)
                     : static_cast<Session::MediaStream&>(s.mAudioStream);
    }
    static void setNetwork(Session& s, bool video, qor::auto_ptr<Private::Network> network, const char* rtp,
                           const char* rtcp)
    {
        Session::MediaStream& st = stream(s, video);
        st.networkRecord.defaultRtp = qor::network::address::parse(rtp);
        st.networkRecord.defaultRtcp = qor::network::address::parse(rtcp);
        const std::lock_guard<std::mutex> hold(st.networkLock);
        st.network = std::move(network);
    }
    static void setMsrpSession(Session& s, qor::auto_ptr<Msrp::Core::Session> session)
    {
        s.mMsrpSession = std::move(session);
    }
    static void setDesiredMedia(Session& s, MediaKinds media) { s.mDesiredMedia = media; }
    static void setHold(Session& s, HoldState hold) { s.mHoldState.ours = hold; }
    static void setOfferNegotiatedFormats(Session& s, bool on) { s.mOfferNegotiatedFormats = on; }
    static qor::sdp::session_description& ours(Session& s) { return s.mOurDescription; }
    static qor::array<Session::SdesCrypto>& sdes(Session& s, bool video) { return stream(s, video).sdes; }
    static qor::network::ice::local_info& ice(Session& s, bool video) { return stream(s, video).ice; }
    static qor::auto_ptr<Session::StreamInfo>& info(Session& s, bool video) { return stream(s, video).info; }

    // The whole offer as the offer code writes it: audio, video, then text messages.
    static void writeOfferOnly(Session& s)
    {
        Session::ProfileSet plain = 0;
        Session::ProfileSet secure = 0;
        s.offerProfiles(plain, secure);
        s.updateMediaDescription(s.mOurDescription, s.mAudioStream, s.mShared.audioCatalogue(), plain, secure);
        s.updateMediaDescription(s.mOurDescription, s.mVideoStream, s.mShared.videoCatalogue(), plain, secure);
        s.updateMediaTextMessageDescription(s.mOurDescription);
        s.rewriteOriginAddress();
    }

    struct Result
    {
        qor::sdp::session_description ours;
        qor::auto_ptr<Session::StreamInfo> audio;
        qor::auto_ptr<Session::StreamInfo> video;
        qor::auto_ptr<Session::MessageStream::Info> text;
    };

    static Result negotiateOnly(Session& s, qor::sdp::session_description theirs)
    {
        Result r;
        s.rewriteOriginAddress();
        r.ours = s.mOurDescription;
        s.processTheirSessionDescription(r.ours, r.audio, r.video, r.text, theirs);
        return r;
    }
    // The negotiated terms become the streams' and the rebuilt description ours, as an exchange leaves them.
    static void adopt(Session& s, Result& r)
    {
        s.mAudioStream.info = std::move(r.audio);
        s.mVideoStream.info = std::move(r.video);
        s.mOurDescription = r.ours;
    }

    static bool negotiateFormats(Session& s, bool video, const qor::sdp::media_description& theirs,
                                 Session::StreamInfo& out)
    {
        const Settings::PerNetworkType& perNetwork = s.mSettings.forNetwork(NetworkType::Wifi);
        out.codecOptions = perNetwork.codecOptions;
        return Session::negotiateFormats(video ? s.mShared.videoCatalogue() : s.mShared.audioCatalogue(),
                                         out.codecOptions, out.selectedPayload, out.selectedEncoding,
                                         out.telephoneEvents, out.acceptedPayloads, s.mSettings, perNetwork,
                                         video ? perNetwork.videoCodecs : perNetwork.audioCodecs, theirs);
    }
    static void collectTheirFormats(Session& s, const qor::sdp::media_description& theirs,
                                    qor::array<qor::string>& encodings,
                                    qor::array_map<qor::string, int32_t, qor::nocase_comparator>& payloads)
    {
        Session::collectTheirFormats(s.mShared.audioCatalogue(), encodings, payloads,
                                     s.mSettings.forNetwork(NetworkType::Wifi).audioCodecs, theirs);
    }
    static qor::auto_ptr<Session::SdesCrypto> negotiateSdes(Session& s, qor::sdp::media_description& ours,
                                                            const qor::sdp::media_description& theirs)
    {
        return Session::negotiateSdesCrypto(ours, theirs, s.mAudioStream);
    }
    static void transport(Session& s, qor::sdp::media_description& line, bool answering,
                          const Session::StreamInfo* theirs)
    {
        s.updateMediaTransportDescription(line, s.mAudioStream, answering, theirs);
    }
    static void setIceRole(Session& s, qor::network::ice::role role) { s.mIce.role = role; }
};
} // namespace Rtp

namespace rtp_test
{
using Rtp::NegotiationProbe;
using Rtp::Session;
using Rtp::Settings;
using Mode = Settings::Srtp::Mode;

// A catalogue entry; Opus rounds packet times, a codec can refuse their fmtp and writes a fixed fmtp of its own.
struct FakeCodec final : Rtp::Bridge::IAudioCodecInfo
{
    FakeCodec(const char* encodingName, const char* payload, int32_t rate)
        : encoding(encodingName), key(payload), clock(rate)
    {
    }
    void writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                        const Rtp::CodecOptions&) const override
    {
        if (!ourFmtp.empty())
            line.attributes.fmtp.set(payload, qor::array_const_ref<char>(ourFmtp.data(), int32_t(ourFmtp.size())));
    }
    void readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                         Rtp::CodecOptions& options) const override
    {
        if (line.attributes.fmtp.find(payload) == qor::array_const_ref<char>("useinbandfec=1"))
            options.opus.useInbandFec = true;
    }
    void checkTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                          qor::string& name) const override
    {
        if (line.attributes.fmtp.find(payload) == qor::array_const_ref<char>("mode=unsupported"))
            name.append("/Unsupported");
    }
    int32_t sampleRate(const Rtp::CodecOptions&) const override { return clock; }
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> createEncoder(const Rtp::CodecOptions&) const override { return {}; }
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> createDecoder(const Rtp::CodecOptions&) const override { return {}; }
    int32_t adjustPacketTime(int32_t milliseconds) const override
    {
        if (!opus)
            return milliseconds;
        int32_t best = 10;
        for (int32_t choice : {20, 40, 60})
            if (std::abs(choice - milliseconds) < std::abs(best - milliseconds))
                best = choice;
        return best;
    }
    qor::array_const_ref<char> encodingName() const noexcept override { return encoding; }
    qor::array_const_ref<char> payloadText() const noexcept override { return key; }
    int32_t clockRate() const noexcept override { return clock; }

    const char* encoding;
    const char* key;
    int32_t clock;
    bool opus = false;
    std::string ourFmtp;
};

struct FakeAudioIo final : Rtp::Private::AudioIo
{
    FakeAudioIo()
    {
        for (FakeCodec* codec : {&pcmu, &pcma, &g722, &opus, &amrwb, &dynamic101})
            entries.push_back(codec);
        opus.opus = true;
    }
    const Rtp::Codec::List& codecs() const noexcept override { return list; }
    Rtp::Bridge::CodecCatalogue catalogue() const noexcept override
    {
        return Rtp::Bridge::CodecCatalogue(entries.data(), int32_t(entries.size()));
    }

    FakeCodec pcmu{"PCMU/8000", "0", 8000};
    FakeCodec pcma{"PCMA/8000", "8", 8000};
    FakeCodec g722{"G722/8000", "9", 8000};
    FakeCodec opus{"opus/48000", "111", 48000};
    FakeCodec amrwb{"AMR-WB/16000", "100", 16000};
    // A codec that claims the telephone-event payload number.
    FakeCodec dynamic101{"iLBC/8000", "101", 8000};
    Rtp::Codec::List list;
    std::vector<const Rtp::Bridge::ICommonCodecInfo*> entries;
};

struct FakeVideoIo final : Rtp::Private::VideoIo
{
    FakeVideoIo()
    {
        entries.push_back(&h264);
        entries.push_back(&h263);
    }
    const Rtp::Codec::List& codecs() const noexcept override { return list; }
    Rtp::Bridge::CodecCatalogue catalogue() const noexcept override
    {
        return Rtp::Bridge::CodecCatalogue(entries.data(), int32_t(entries.size()));
    }
    bool scaleBitRate(double) override { return false; }

    FakeCodec h264{"H264/90000", "125", 90000};
    FakeCodec h263{"H263/90000", "34", 90000};
    Rtp::Codec::List list;
    std::vector<const Rtp::Bridge::ICommonCodecInfo*> entries;
};

struct FakeNetworks final : Rtp::Private::NetworkFactory
{
    qor::auto_ptr<Rtp::Private::Network> create() override { return {}; }
};

// A network, ready unless told otherwise, with a DTLS certificate and a ZRTP engine, reporting what lies between it and
// the peer.
struct FakeNetwork final : Rtp::Private::Network, Rtp::Private::Network::Ice
{
    FakeNetwork() = default;
    explicit FakeNetwork(const NatTraversalData& nat) : data(nat) {}
    State state() const noexcept override { return current; }
    NatTraversalData natTraversalData() const override { return data; }
    void start(const qor::network::address (&)[2], const qor::network::address (&)[2], bool, DtlsRole,
               const qor::sdp::fingerprint&, qor::auto_ptr<Rtp::Private::SrtpKeySet>) override
    {
    }
    void startOrUpdate(const qor::network::address (&)[2], const qor::network::address (&)[2], bool, DtlsRole,
                       const qor::sdp::fingerprint&, qor::auto_ptr<Rtp::Private::SrtpKeySet>) override
    {
    }
    void stop() override {}
    void incomingAddresses(qor::network::address (&)[2]) const override {}
    Rtp::NetworkType networkKindForAddress(const qor::network::address&) const override { return kind; }
    Rtp::Private::Network::Ice& ice() noexcept override { return *this; }
    void setPacketCallback(qor::auto_ptr<qor::message>) override {}
    void writePacket(qor::auto_ptr<Rtp::Private::IcePacket>) override {}
    void cancelRequest(const qor::network::stun::transaction_id&) override {}
    void reset() override {}
    qor::sdp::fingerprint dtlsFingerprint() const override
    {
        qor::sdp::fingerprint f;
        f.hash_function = "sha-256";
        f.value = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
        return f;
    }
    DtlsRole dtlsRole() const noexcept override { return role; }
    qor::string zrtpHashAttribute() const override { return qor::string("zrtp-hash:1.10 abcdef"); }

    NatTraversalData data;
    State current = State::Ready;
    Rtp::NetworkType kind = Rtp::NetworkType::Wifi;
    DtlsRole role = DtlsRole::Unspecified;
};

struct FakeMsrpSession final : Msrp::Core::Session
{
    explicit FakeMsrpSession(const char* uri, State current = State::Ready) : now(current)
    {
        path.push_back(Msrp::Core::Uri());
        EXPECT_TRUE(path[0].parse(uri));
    }
    State state() const noexcept override { return now; }
    qor::array_const_ref<Msrp::Core::Uri> localPath() const noexcept override { return path; }

    State now;
    qor::array<Msrp::Core::Uri> path;
};

inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

inline Rtp::Codec::Description codec(const char* key)
{
    Rtp::Codec::Description d;
    d.identifier = key;
    return d;
}

// Settings with PCMU, G722 and Opus on audio and H.264 on video on both network kinds, SDES Best Effort,
// DTLS and ZRTP off, for the outgoing direction.
inline qor::auto_ptr<Rtp::Settings> defaultSettings()
{
    qor::auto_ptr<Rtp::Settings> s(new Rtp::Settings);
    for (Rtp::Settings::PerNetworkType& perNetwork : s->perNetworkType) {
        perNetwork.audioCodecs.clear();
        for (const char* key : {"0", "9", "111"})
            perNetwork.audioCodecs.push_back(codec(key));
        perNetwork.videoCodecs.clear();
        perNetwork.videoCodecs.push_back(codec("125"));
    }
    s->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::BestEffort;
    s->incomingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::BestEffort;
    s->cName = "cname@example";
    return s;
}

inline qor::sdp::session_description parsed(const std::string& body)
{
    qor::sdp::session_description d;
    EXPECT_TRUE(qor::sdp::parse(d, qor::array_const_ref<char>(body.data(), int32_t(body.size())))) << body;
    return d;
}

// A description from lines joined by CRLF.
inline qor::sdp::session_description sdp(std::initializer_list<const char*> lines)
{
    std::string body;
    for (const char* line : lines)
        body.append(line).append("\r\n");
    return parsed(body);
}

inline std::string written(const qor::sdp::session_description& d)
{
    return text(d.to_string());
}

struct Fixture
{
    Fixture()
    {
        audioIo = new FakeAudioIo;
        videoIo = new FakeVideoIo;
        shared = new Rtp::Shared(dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(audioIo),
                                 qor::auto_ptr<Rtp::Private::VideoIo>(videoIo),
                                 qor::auto_ptr<Rtp::Private::NetworkFactory>(new FakeNetworks));
        shared->addReference();
    }
    ~Fixture() { shared->release(); }

    // A session whose audio and video networks are ready on 192.0.2.10 (ports 4000/4001 and 5000/5001).
    qor::auto_ptr<Rtp::Session> make(qor::auto_ptr<Rtp::Settings> settings = defaultSettings(),
                                     Rtp::MediaKinds media = Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo |
                                                             Rtp::MediaKind::OutgoingVideo |
                                                             Rtp::MediaKind::TextMessage,
                                     Rtp::Direction direction = Rtp::Direction::Outgoing)
    {
        qor::auto_ptr<Rtp::Session> s(new Rtp::Session(*shared, 1, std::move(settings), direction,
                                                       Rtp::HoldState::Active, media, nullptr, "Call[1]"));
        audioNetwork = new FakeNetwork;
        videoNetwork = new FakeNetwork;
        Rtp::NegotiationProbe::setNetwork(*s, false, qor::auto_ptr<Rtp::Private::Network>(audioNetwork),
                                          "192.0.2.10:4000", "192.0.2.10:4001");
        Rtp::NegotiationProbe::setNetwork(*s, true, qor::auto_ptr<Rtp::Private::Network>(videoNetwork),
                                          "192.0.2.10:5000", "192.0.2.10:5001");
        Rtp::NegotiationProbe::setMsrpSession(
            *s, qor::auto_ptr<Msrp::Core::Session>(new FakeMsrpSession("msrp://192.0.2.10:2855/abc;tcp")));
        return s;
    }

    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Rtp::Shared* shared = nullptr;
    FakeAudioIo* audioIo = nullptr;
    FakeVideoIo* videoIo = nullptr;
    FakeNetwork* audioNetwork = nullptr;
    FakeNetwork* videoNetwork = nullptr;
};
} // namespace rtp_test
