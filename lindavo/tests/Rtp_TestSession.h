// An RTP session on fakes for the SDP tests: a codec catalogue, networks with fixed addresses, an MSRP session,
// and the probe that reaches the session's negotiation and our description.
#pragma once

#include "core/qor_format.h"
#include "rtp/Rtp_Session.h"
#include "rtp/Rtp_SessionIce.h"

#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace Rtp
{
// Builds an RTP session on in-memory parts and opens its private state to the tests. Fixture
// creates a Shared over fake audio, video and network factories, makes sessions on it, and uses
// NegotiationProbe to give them networks and an MSRP session. The probe also calls the session's
// own offer and negotiation steps one at a time, so a test can look at the outcome of one before
// the next. The fakes record what they are handed and answer with values the test sets. Raw
// pointers to them stay with the test while the session or the Shared owns the objects, so they
// are good only during the owner's life.
struct NegotiationProbe
{
    static Session::MediaStream& stream(Session& s, bool video)
    {
        // The two streams have different types, so both are cast to their common base to give the
        // conditional one type.
        return video ? static_cast<Session::MediaStream&>(s.mVideoStream)
                     : static_cast<Session::MediaStream&>(s.mAudioStream);
    }
    // Puts a network in place without the session's own creation path, so the default addresses
    // that go with it have to be supplied here.
    static void setNetwork(Session& s, bool video, qor::auto_ptr<Private::Network> network, const char* rtp,
                           const char* rtcp)
    {
        Session::MediaStream& st = stream(s, video);
        st.networkRecord.defaultRtp = qor::network::address::parse(rtp);
        st.networkRecord.defaultRtcp = qor::network::address::parse(rtcp);
        // Guards the exchange of the network pointer; the default addresses are written before the
        // lock is taken.
        const qor::thread::mutex::lock hold(st.networkLock);
        st.network = std::move(network);
    }
    static void setMsrpSession(Session& s, qor::auto_ptr<Msrp::Core::Session> session)
    {
        s.mMsrpSession = std::move(session);
    }
    // A bare assignment, like the setters after it: no new offer is prepared and nobody is
    // notified.
    static void setDesiredMedia(Session& s, MediaKinds media) { s.mDesiredMedia = media; }
    static void setHold(Session& s, HoldState hold) { s.mHoldState.ours = hold; }
    static void setOfferNegotiatedFormats(Session& s, bool on) { s.mOfferNegotiatedFormats = on; }
    // A reference to the session's own description, so an edit by the test is what the session
    // goes on with.
    static qor::sdp::session_description& ours(Session& s) { return s.mOurDescription; }
    static qor::array<Session::SdesCrypto>& sdes(Session& s, bool video) { return stream(s, video).sdes; }
    static qor::network::ice::local_info& ice(Session& s, bool video) { return stream(s, video).ice; }
    static qor::auto_ptr<Session::StreamInfo>& info(Session& s, bool video) { return stream(s, video).info; }

    // The whole offer as the offer code writes it: audio, video, then text messages.
    static void writeOfferOnly(Session& s)
    {
        Session::ProfileSet plain = 0;
        Session::ProfileSet secure = 0;
        // Asked once and used for both streams, so the audio and video lines are offered with the
        // same profiles.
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

    // Takes their description by value, so the caller's object stays as it was even if the
    // negotiation changes its argument.
    static Result negotiateOnly(Session& s, qor::sdp::session_description theirs)
    {
        Result r;
        s.rewriteOriginAddress();
        // Copied after the origin is rewritten, so the result carries the new origin. The
        // negotiation is given this copy to rebuild, and adopt later makes it the session's own.
        r.ours = s.mOurDescription;
        s.processTheirSessionDescription(r.ours, r.audio, r.video, r.text, theirs);
        return r;
    }
    // The negotiated terms become the streams' and the rebuilt description ours, as an exchange leaves them.
    static void adopt(Session& s, Result& r)
    {
        // The audio and video terms are moved out, so a result can be adopted once, while its
        // description is copied and stays readable. The text-message terms are left in the result.
        s.mAudioStream.info = std::move(r.audio);
        s.mVideoStream.info = std::move(r.video);
        s.mOurDescription = r.ours;
    }

    static bool negotiateFormats(Session& s, bool video, const qor::sdp::media_description& theirs,
                                 Session::StreamInfo& out)
    {
        // Taken from the Wi-Fi settings whatever network the session has, so a test that changes
        // codecs must change them for that kind.
        const Settings::PerNetworkType& perNetwork = s.mSettings.forNetwork(NetworkType::Wifi);
        // The negotiation is handed these options to work on, so they must hold the configured
        // values first.
        out.codecOptions = perNetwork.codecOptions;
        // The catalogue and the codec list are both picked by video: they must be of the same
        // medium, since the list names entries of the catalogue.
        return Session::negotiateFormats(video ? s.mShared.videoCatalogue() : s.mShared.audioCatalogue(),
                                         out.codecOptions, out.selectedPayload, out.selectedEncoding,
                                         out.telephoneEvents, out.acceptedPayloads, s.mSettings, perNetwork,
                                         video ? perNetwork.videoCodecs : perNetwork.audioCodecs, theirs);
    }
    static void collectTheirFormats(Session& s, const qor::sdp::media_description& theirs,
                                    qor::array<qor::string>& encodings,
                                    qor::array_map<qor::string, int32_t, qor::nocase_comparator>& payloads)
    {
        // Works on the audio catalogue and the Wi-Fi audio codecs, so their line should be an
        // audio one.
        Session::collectTheirFormats(s.mShared.audioCatalogue(), encodings, payloads,
                                     s.mSettings.forNetwork(NetworkType::Wifi).audioCodecs, theirs);
    }
    static qor::auto_ptr<Session::SdesCrypto> negotiateSdes(Session& s, qor::sdp::media_description& ours,
                                                            const qor::sdp::media_description& theirs)
    {
        // Uses the audio stream, whatever medium the two lines are for.
        return Session::negotiateSdesCrypto(ours, theirs, s.mAudioStream);
    }
    static void transport(Session& s, qor::sdp::media_description& line, bool answering,
                          const Session::StreamInfo* theirs)
    {
        // Also tied to the audio stream: the line gets that stream's transport.
        s.updateMediaTransportDescription(line, s.mAudioStream, answering, theirs);
    }
    // Needs a session that already has its ICE part.
    static void setIceRole(Session& s, qor::network::ice::role role) { s.mIce->setRole(role); }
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
    // Both strings are kept as pointers, not copied, so they must outlive the codec, as literals
    // do.
    FakeCodec(const char* encodingName, const char* payload, int32_t rate)
        : encoding(encodingName), key(payload), clock(rate)
    {
    }
    void writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                        const Rtp::CodecOptions&) const override
    {
        // Without an fmtp of its own the codec leaves the line as it is.
        if (!ourFmtp.empty())
            line.attributes.fmtp.set(payload, qor::array_const_ref<char>(ourFmtp.data(), int32_t(ourFmtp.size())));
    }
    void readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                         Rtp::CodecOptions& options) const override
    {
        // Compares the whole fmtp, so "minptime=10;useinbandfec=1" does not count. The option is
        // only ever switched on here; a value set before stays.
        if (line.attributes.fmtp.find(payload) == qor::array_const_ref<char>("useinbandfec=1"))
            options.opus.useInbandFec = true;
    }
    void checkTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                          qor::string& name) const override
    {
        // Refusal is expressed through the name: "AMR-WB/16000" would become
        // "AMR-WB/16000/Unsupported", which no longer equals the catalogue's encoding.
        if (line.attributes.fmtp.find(payload) == qor::array_const_ref<char>("mode=unsupported"))
            name.append("/Unsupported");
    }
    int32_t sampleRate(const Rtp::CodecOptions&) const override { return clock; }
    // There is no coder behind the entry, nor a decoder below: it serves negotiation, and a caller
    // that asks for either gets null.
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> createEncoder(const Rtp::CodecOptions&) const override { return {}; }
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> createDecoder(const Rtp::CodecOptions&) const override { return {}; }
    int32_t adjustPacketTime(int32_t milliseconds) const override
    {
        if (!opus)
            return milliseconds;
        // Picks the nearest of 10, 20, 40 and 60. Only a strictly smaller distance replaces the
        // choice, so a tie goes to the shorter time: 30 gives 20, 55 gives 60, and 100 gives 60 as
        // well.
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
    // Switches on the rounding in adjustPacketTime; other entries accept a packet time as it is.
    bool opus = false;
    // Set by a test to make writeOurFormat put this fmtp on our line.
    std::string ourFmtp;
};

// A media I/O session that records what the stream hands it.
template <typename Base>
struct FakeIoSession : Base
{
    ~FakeIoSession() override
    {
        // The counter belongs to the maker, which must therefore outlive the sessions it made.
        if (destroyed)
            ++*destroyed;
    }
    typename Base::Group* group() const noexcept override { return nullptr; }
    void codecNames(qor::string& incoming, qor::string& outgoing) const override
    {
        // One encoding is reported for both directions, the one the session was made with.
        incoming.append(qor::array_const_ref<char>(encoding.data(), int32_t(encoding.size())));
        outgoing.append(qor::array_const_ref<char>(encoding.data(), int32_t(encoding.size())));
    }
    void setHoldState(Rtp::HoldState ours, bool theyHold) override { holds.emplace_back(ours, theyHold); }
    void packetSinkWrite(bool, uint8_t, uint32_t, uint32_t, uint32_t, int32_t, const uint32_t*, int32_t,
                         const unsigned char*, int32_t, const unsigned char*, int32_t, uint64_t) override
    {
        // Only counted, the contents are dropped; the counter is atomic so that a test can read it
        // while another thread delivers.
        packets.fetch_add(1);
    }

    std::string encoding;
    std::vector<std::pair<Rtp::HoldState, bool>> holds;
    // Set by the audio session's concludeEarlySession and the video session's endEarlyGate, so
    // tests check both media the same way.
    bool earlyConcluded = false;
    std::atomic<int64_t> packets{0};
    int* destroyed = nullptr;
};

// Sources and update periods are stored but never used: no tone is read from a source and no
// energy is reported on a timer.
struct FakeAudioIoSession final : FakeIoSession<Rtp::Private::AudioIo::Session>
{
    int32_t incomingEnergy() const noexcept override { return 0; }
    int32_t outgoingEnergy() const noexcept override { return 0; }
    void setIncomingAudioEnergyUpdatePeriod(double seconds) override { incomingPeriod = seconds; }
    void setOutgoingAudioEnergyUpdatePeriod(double seconds) override { outgoingPeriod = seconds; }
    void setMusicOnHoldSource(Rtp::Bridge::IIndependentAudioDataSource* source) override { moh = source; }
    void setRingBackToneSource(Rtp::Bridge::IIndependentAudioDataSource* source) override { rbt = source; }
    void concludeEarlySession() override { earlyConcluded = true; }

    double incomingPeriod = 0;
    double outgoingPeriod = 0;
    Rtp::Bridge::IIndependentAudioDataSource* moh = nullptr;
    Rtp::Bridge::IIndependentAudioDataSource* rbt = nullptr;
};

struct FakeVideoIoSession final : FakeIoSession<Rtp::Private::VideoIo::Session>
{
    void setMediaDirections(bool receive, bool send) override { directions.emplace_back(receive, send); }
    void setHoldWord(uint64_t) override {}
    void endEarlyGate() override { earlyConcluded = true; }
    Rtp::Private::IMediaClock* outgoingMediaClock() const noexcept override
    {
        // The method is const but must give out a clock that can be changed, hence the cast.
        return const_cast<Rtp::Private::MediaClock2*>(&clock);
    }

    std::vector<std::pair<bool, bool>> directions;
    Rtp::Private::MediaClock2 clock{90};
};

// Makes I/O sessions when told to, and remembers each with what it was made from.
template <typename Io, typename IoSession>
struct FakeIoMaker
{
    qor::auto_ptr<typename Io::Session> make(const Rtp::Private::MediaIoParameters& parameters)
    {
        // Noted before the decision below, so a refused request leaves an entry too, and the
        // indices match those of sessions only if none was refused. A missing sink counts as not
        // sending.
        readyAtCreation.push_back(parameters.payloadSink && parameters.payloadSink->isSending());
        if (!makes)
            return {};
        IoSession* io = new IoSession;
        // Copied, because the parameters hold only a view of the name.
        io->encoding = std::string(parameters.encoding.data(), size_t(parameters.encoding.size()));
        // Lets a test see that a session is gone without touching the pointer kept in sessions.
        io->destroyed = &destroyed;
        // Ownership goes to the caller and this pointer is never removed, so check destroyed
        // before using one from an earlier exchange.
        sessions.push_back(io);
        sinks.push_back(parameters.payloadSink);
        playouts.push_back(parameters.playout);
        videoCalls.push_back(parameters.videoCall);
        return qor::auto_ptr<typename Io::Session>(io);
    }

    // Off by default: the stream then gets null and runs without media I/O.
    bool makes = false;
    std::vector<IoSession*> sessions;
    std::vector<Rtp::Private::IPayloadSink*> sinks;
    std::vector<Rtp::Private::PlayoutAnchor*> playouts;
    std::vector<Rtp::Private::VideoCallContext*> videoCalls;
    // What the stream's sink answered while the session was made.
    std::vector<bool> readyAtCreation;
    int destroyed = 0;
};

struct FakeAudioIo final : Rtp::Private::AudioIo
{
    FakeAudioIo()
    {
        // The entries point at this object's own members, so it must stay where it was built.
        // Their order is the order of the catalogue.
        for (FakeCodec* codec : {&pcmu, &pcma, &g722, &opus, &amrwb, &dynamic101})
            entries.push_back(codec);
        // Only the Opus entry rounds packet times.
        opus.opus = true;
    }
    // Stays empty unless a test fills it; the codecs the negotiation sees come from catalogue.
    const Rtp::Codec::List& codecs() const noexcept override { return list; }
    Rtp::Bridge::CodecCatalogue catalogue() const noexcept override
    {
        // A view of entries, so adding to the vector later can leave a catalogue handed out
        // earlier pointing at freed memory.
        return Rtp::Bridge::CodecCatalogue(entries.data(), int32_t(entries.size()));
    }
    qor::auto_ptr<Session> createSession(const Rtp::Private::MediaIoParameters& parameters) override
    {
        return maker.make(parameters);
    }

    FakeIoMaker<Rtp::Private::AudioIo, FakeAudioIoSession> maker;
    FakeCodec pcmu{"PCMU/8000", "0", 8000};
    FakeCodec pcma{"PCMA/8000", "8", 8000};
    // G.722 is signalled with an RTP clock of 8000 although it samples at 16000, so the 8000 here
    // is deliberate in SDP terms.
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
    bool scaleBitRate(double factor) override
    {
        // The factor is recorded even when scales makes the answer a refusal.
        scaled.push_back(factor);
        return scales;
    }
    qor::auto_ptr<Session> createSession(const Rtp::Private::MediaIoParameters& parameters) override
    {
        return maker.make(parameters);
    }

    FakeIoMaker<Rtp::Private::VideoIo, FakeVideoIoSession> maker;
    std::vector<double> scaled;
    bool scales = true;

    FakeCodec h264{"H264/90000", "125", 90000};
    FakeCodec h263{"H263/90000", "34", 90000};
    Rtp::Codec::List list;
    std::vector<const Rtp::Bridge::ICommonCodecInfo*> entries;
};

// A network, ready unless told otherwise, with a DTLS certificate and a ZRTP engine, reporting what lies between it and
// the peer; it gathers a host candidate per component, records what it is handed and sends nowhere without an IP.
struct FakeNetwork final : Rtp::Private::Network, Rtp::Private::Network::Ice, Rtp::Private::IPayloadSink
{
    // What start and startOrUpdate were handed.
    struct Call
    {
        // True only for startOrUpdate on a network that was already running; start always records
        // false.
        bool update = false;
        qor::network::address local[2];
        qor::network::address remote[2];
        bool rtcpMux = false;
        // Whether a key set came with the call; the set itself is not kept.
        bool keys = false;
    };

    FakeNetwork() = default;
    explicit FakeNetwork(const NatTraversalData& nat) : data(nat) {}
    ~FakeNetwork() override
    {
        // Two separate signals, both optional: a counter that several networks can share, and a
        // flag for this one, which FakeNetworks uses to tell live networks from dead ones.
        if (destroyed)
            ++*destroyed;
        if (gone)
            *gone = true;
    }
    State state() const noexcept override
    {
        // The state is also read and changed by the sending side, which may be on another thread.
        const std::lock_guard<std::mutex> hold(lock);
        return current;
    }
    NatTraversalData natTraversalData() const override { return data; }
    void start(const qor::network::address (&local)[2], const qor::network::address (&remote)[2], bool mux, DtlsRole,
               const qor::sdp::fingerprint&, qor::auto_ptr<Rtp::Private::SrtpKeySet> keys) override
    {
        record(false, local, remote, mux, bool(keys));
    }
    void startOrUpdate(const qor::network::address (&local)[2], const qor::network::address (&remote)[2], bool mux,
                       DtlsRole, const qor::sdp::fingerprint&, qor::auto_ptr<Rtp::Private::SrtpKeySet> keys) override
    {
        // Judged before record sets the state to Running: the first call counts as a start, the
        // next as an update, and after stop the first one is a start again.
        record(current == State::Running, local, remote, mux, bool(keys));
    }
    void stop() override
    {
        // Counts a stop even when there was nothing to stop; only a running network falls back to
        // Ready, so one still gathering goes on gathering.
        ++stops;
        const std::lock_guard<std::mutex> hold(lock);
        if (current == State::Running)
            current = State::Ready;
    }
    void incomingAddresses(qor::network::address (&out)[2]) const override
    {
        out[0] = incoming[0];
        out[1] = incoming[1];
    }
    // Used up by the next become, after which the session has to register again to hear of another
    // change.
    void setStateCallback(qor::auto_ptr<qor::message> message) override { callback = std::move(message); }
    void appendLocalCandidates(qor::network::ice::candidate_list& out) const override
    {
        for (const qor::network::ice::ref<qor::network::ice::candidate>& c : gathered)
            out.push_back(c);
    }
    void appendErrors(qor::array<Rtp::Private::ErrorEntry>& out) const override
    {
        for (const Rtp::Private::ErrorEntry& e : errors)
            out.push_back(e);
    }
    // The network is its own sink, so a sink pointer kept from here dies with the network.
    Rtp::Private::IPayloadSink* payloadSink() noexcept override { return this; }
    bool isSending() override
    {
        const std::lock_guard<std::mutex> hold(lock);
        return current == State::Running;
    }
    // Payload, DTMF and keep-alives all end in sent, so the write counters do not tell them apart.
    void writePayload(bool, uint32_t, const unsigned char*, int32_t) override { sent(); }
    void writeDtmf(uint32_t, unsigned char, bool) override { sent(); }
    void writeKeepAlive(bool, uint32_t, const unsigned char*, int32_t, bool) override { sent(); }

    // A host candidate of the component on the address.
    FakeNetwork& gather(int32_t component, const char* address,
                        qor::network::ice::candidate_type type = qor::network::ice::candidate_type::host)
    {
        qor::network::ice::ref<qor::network::ice::candidate> c = qor::network::ice::candidate::create();
        c->component = component;
        c->type = type;
        c->address = qor::network::address::parse(address);
        // Falls by one with each candidate: 65535 for the first, 65534 for the second. Earlier
        // candidates thus rank above later ones of the same type and component.
        const uint32_t preference = uint32_t(65535 - gathered.size());
        c->priority = c->compute_priority(preference);
        // The priority depends on the type, so the candidate poses as peer-reflexive for one
        // computation, which yields the value that a connectivity check sent from it carries. The
        // local preference is the same in both.
        c->type = qor::network::ice::candidate_type::peer_reflexive;
        c->peer_reflexive_priority = c->compute_priority(preference);
        // Put back before the foundation is computed, since that depends on the type too.
        c->type = type;
        c->foundation = c->compute_foundation();
        gathered.push_back(std::move(c));
        // Returned so that calls can be chained, one for each component.
        return *this;
    }
    // The state changes and the session hears of it.
    void become(State next)
    {
        {
            // Released before the callback runs: the session's handler may call state(), which
            // takes the same mutex, and a std::mutex locked twice by one thread deadlocks.
            const std::lock_guard<std::mutex> hold(lock);
            current = next;
        }
        // Moved out first, so the handler can register a new callback while the old one runs.
        // Without one the change goes unannounced.
        if (qor::auto_ptr<qor::message> fired = std::move(callback))
            fired->run();
    }
    void record(bool update, const qor::network::address (&local)[2], const qor::network::address (&remote)[2],
                bool mux, bool keys)
    {
        Call call{update, {local[0], local[1]}, {remote[0], remote[1]}, mux, keys};
        calls.push_back(call);
        const std::lock_guard<std::mutex> hold(lock);
        // Running at once and without a callback, so the starting session is not called back from
        // inside its own call.
        current = State::Running;
        // The RTP address of the pair; sent judges packets by it.
        destination = remote[0];
    }
    // As a network must: a datagram goes only to an address with an IP (Linux would deliver one for 0.0.0.0 to
    // the local host).
    void sent()
    {
        const std::lock_guard<std::mutex> hold(lock);
        // A packet written before the start or after the stop is dropped and counted nowhere.
        if (current != State::Running)
            return;
        // The two counters are exclusive: a test that expects no media before the peer's address
        // is known checks that writes stays at zero, and withoutDestination shows that the session
        // did try.
        if (destination.unspecified())
            ++withoutDestination;
        else
            ++writes;
    }

    NatTraversalData data;
    // Mutable because the const state() locks it.
    mutable std::mutex lock;
    State current = State::Ready;
    Rtp::NetworkType kind = Rtp::NetworkType::Wifi;
    DtlsRole role = DtlsRole::Unspecified;
    qor::auto_ptr<qor::message> callback;
    qor::network::ice::candidate_list gathered;
    std::vector<Rtp::Private::ErrorEntry> errors;
    std::vector<Call> calls;
    qor::network::address incoming[2];
    qor::network::address destination;
    int32_t stops = 0;
    int64_t writes = 0;
    int64_t withoutDestination = 0;
    int* destroyed = nullptr;
    bool* gone = nullptr;
    Rtp::NetworkType networkKindForAddress(const qor::network::address&) const override { return kind; }
    // Its own relay unless a test hands it another.
    Rtp::Private::Network::Ice& ice() noexcept override { return relay ? *relay : *this; }
    // The ICE relay: it keeps what the agent sends and hands it what a test delivers.
    void setPacketCallback(qor::auto_ptr<qor::message> message) override
    {
        iceCallback = std::move(message);
        // Packets that came before the registration are announced at once, inside this call;
        // otherwise they would wait for the next delivery.
        if (!iceQueue.empty())
            fireIce();
    }
    void takePackets(qor::ring_queue<qor::auto_ptr<Rtp::Private::IcePacket>>& out) override
    {
        // Empties the queue in order of arrival, so one callback can stand for several packets.
        while (!iceQueue.empty())
            out.push(iceQueue.take());
    }
    void writePacket(qor::auto_ptr<Rtp::Private::IcePacket> packet) override { iceSent.push_back(std::move(packet)); }
    void cancelRequest(const qor::network::stun::transaction_id& id) override { iceCancelled.push_back(id); }
    void reset() override
    {
        ++iceResets;
        // Drops waiting packets and the callback as well, so the agent must register again before
        // it hears of new ones. What it sent before stays in iceSent.
        iceQueue.clear();
        iceCallback.reset();
    }
    // Queues the packet and runs the agent's callback when one is registered.
    void deliverIce(qor::auto_ptr<Rtp::Private::IcePacket> packet)
    {
        // Queued before the callback fires, so takePackets finds it; with no callback registered
        // it waits for setPacketCallback.
        iceQueue.push(std::move(packet));
        fireIce();
    }
    void fireIce()
    {
        // Good for one run, and moved out so that the agent can register again from inside it. If
        // it does so before draining the queue, it is called again at once.
        if (qor::auto_ptr<qor::message> fired = std::move(iceCallback))
            fired->run();
    }

    qor::auto_ptr<qor::message> iceCallback;
    qor::ring_queue<qor::auto_ptr<Rtp::Private::IcePacket>> iceQueue;
    std::vector<qor::auto_ptr<Rtp::Private::IcePacket>> iceSent;
    std::vector<qor::network::stun::transaction_id> iceCancelled;
    int32_t iceResets = 0;
    Rtp::Private::Network::Ice* relay = nullptr;
    qor::sdp::fingerprint dtlsFingerprint() const override
    {
        // A fixed value of 64 hex digits, the length of a SHA-256 digest, so descriptions come out
        // the same in each run.
        qor::sdp::fingerprint f;
        f.hash_function = "sha-256";
        f.value = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
        return f;
    }
    DtlsRole dtlsRole() const noexcept override { return role; }
    qor::string zrtpHashAttribute() const override { return qor::string("zrtp-hash:1.10 abcdef"); }
};

// Makes no network unless told to; then each one made gathers a host candidate per component on the next ports
// from 192.0.2.10:4000, in the state asked for.
struct FakeNetworks final : Rtp::Private::NetworkFactory
{
    // Null even when makes is set; only the overload with parameters makes networks.
    qor::auto_ptr<Rtp::Private::Network> create() override { return {}; }
    qor::auto_ptr<Rtp::Private::Network> create(const Rtp::Private::NetworkParameters& parameters) override
    {
        // Recorded before the check below, so refused requests are listed too. A request without
        // interfaces adds an empty snapshot, which keeps one entry per request.
        interfaces.push_back(parameters.interfaces ? *parameters.interfaces : qor::network::interface_snapshot());
        if (!makes)
            return {};
        FakeNetwork* network = new FakeNetwork;
        // Written directly, so no callback fires for the initial state; a test that starts in
        // Gathering moves on with become.
        network->current = initial;
        // The first network gets ports 4000 and 4001, the second 4002 and 4003; the pair is used
        // up even when withRtcp is off.
        const std::string rtp = "192.0.2.10:" + std::to_string(nextPort);
        const std::string rtcp = "192.0.2.10:" + std::to_string(nextPort + 1);
        nextPort += 2;
        network->gather(1, rtp.c_str());
        if (withRtcp)
            network->gather(2, rtcp.c_str());
        // Runs after the candidates are gathered, so it can add to them or replace them.
        if (prepare)
            prepare(*network);
        made.push_back(network);
        gone.push_back(false);
        // The network sets this flag when it is destroyed, so the factory must outlive the
        // networks it made.
        network->gone = &gone.back();
        return qor::auto_ptr<Rtp::Private::Network>(network);
    }
    // The network made as the index-th, while the session still holds it.
    FakeNetwork* live(size_t index) { return index < made.size() && !gone[index] ? made[index] : nullptr; }

    bool makes = false;
    bool withRtcp = true;
    // Runs on each network made, before the session sees it.
    std::function<void(FakeNetwork&)> prepare;
    Rtp::Private::Network::State initial = Rtp::Private::Network::State::Ready;
    int32_t nextPort = 4000;
    // Keeps pointers to destroyed networks too, so that indices stay stable; go through live to
    // use one.
    std::vector<FakeNetwork*> made;
    // A deque because push_back leaves its elements where they are, and the networks hold pointers
    // to them; a vector would move them, and vector<bool> has no bool to point at.
    std::deque<bool> gone;
    // The interfaces each network was made for.
    std::vector<qor::network::interface_snapshot> interfaces;
};

// An MSRP session that records what the RTP session asks of it and hands it scripted chunks and reports.
struct FakeMsrpSession final : Msrp::Core::Session
{
    explicit FakeMsrpSession(const char* uri, State current = State::Ready,
                             qor::shared_ptr<qor::message::dispatcher> dispatcher = {})
        : now(current), stateNote(dispatcher), incomingNote(dispatcher)
    {
        // The local path is this one URI. One that does not parse fails the test but does not stop
        // it.
        path.push_back(Msrp::Core::Uri());
        EXPECT_TRUE(path[0].parse(uri));
    }
    State state() const noexcept override { return now; }
    qor::array_const_ref<Msrp::Core::Uri> localPath() const noexcept override { return path; }
    const Msrp::Core::Path& remotePath() const noexcept override { return remote; }
    void connect(const Msrp::Core::Path& theirs) override
    {
        // The state changes without a notification, as in listen; a test that wants the session
        // told of progress calls enter.
        remote = theirs;
        now = State::Connecting;
        starts.push_back("connect");
    }
    void listen(const Msrp::Core::Path& theirs) override
    {
        remote = theirs;
        now = State::Listening;
        starts.push_back("listen");
    }
    qor::string sendChunk(const Msrp::Core::Chunk& chunk, Msrp::Core::ReportMode) override
    {
        // Stored before the id is built, so the size already counts it: the first chunk gets "t1",
        // the second "t2". A test passes that id to report to answer the chunk.
        sent.push_back(chunk);
        return qor::formatted("t%{}", int32_t(sent.size()));
    }
    void abortMessage(qor::array_const_ref<char> messageId) override
    {
        // Only the id is noted; chunks of that message already in sent stay there.
        ignored.emplace_back(messageId.data(), size_t(messageId.size()));
    }
    qor::auto_ptr<Msrp::Core::Chunk> takeChunk() override { return takeFront(chunks); }
    qor::auto_ptr<Msrp::Core::Report> takeReport() override { return takeFront(reports); }
    qor::message::notifier& stateNotifier() noexcept override { return stateNote; }
    qor::message::notifier& incomingNotifier() noexcept override { return incomingNote; }

    // As the real session does: each change and each arrival posts the armed notification.
    void enter(State next)
    {
        // Changed before the notification, so whoever is woken reads the new state.
        now = next;
        stateNote.notify();
    }
    void receive(Msrp::Core::Chunk chunk)
    {
        // Queued before the notification, so takeChunk finds it when the session reacts.
        chunks.emplace_back(new Msrp::Core::Chunk(std::move(chunk)));
        incomingNote.notify();
    }
    void report(const char* transaction, const char* messageId, const char* code)
    {
        qor::auto_ptr<Msrp::Core::Report> r(new Msrp::Core::Report);
        r->transactionId = transaction;
        r->messageId = messageId;
        // The namespace MSRP defines for status codes that mean the same as its response codes.
        r->statusNamespace = "000";
        r->statusCode = code;
        reports.push_back(std::move(r));
        // Reports share this notification with chunks, so it does not say which of the two queues
        // has something.
        incomingNote.notify();
    }

    template <typename T>
    static qor::auto_ptr<T> takeFront(std::deque<qor::auto_ptr<T>>& queue)
    {
        // Null means drained, so a caller can take items until it gets null.
        if (queue.empty())
            return {};
        qor::auto_ptr<T> front = std::move(queue.front());
        queue.pop_front();
        return front;
    }

    State now;
    qor::array<Msrp::Core::Uri> path;
    Msrp::Core::Path remote;
    qor::message::notifier stateNote;
    qor::message::notifier incomingNote;
    std::deque<qor::auto_ptr<Msrp::Core::Chunk>> chunks;
    std::deque<qor::auto_ptr<Msrp::Core::Report>> reports;
    std::vector<Msrp::Core::Chunk> sent;
    std::vector<std::string> ignored;
    std::vector<std::string> starts;
};

inline std::string text(qor::array_const_ref<char> value)
{
    // Built from pointer and length, since a view need not end in a zero byte.
    return std::string(value.data(), size_t(value.size()));
}

inline Rtp::Codec::Description codec(const char* key)
{
    Rtp::Codec::Description d;
    // The identifier is the catalogue key, that is the payload text such as "111"; other fields
    // keep their defaults.
    d.identifier = key;
    return d;
}

// Settings with PCMU, G722 and Opus on audio and H.264 on video on both network kinds, SDES Best Effort,
// DTLS and ZRTP off, for the outgoing direction.
inline qor::auto_ptr<Rtp::Settings> defaultSettings()
{
    qor::auto_ptr<Rtp::Settings> s(new Rtp::Settings);
    for (Rtp::Settings::PerNetworkType& perNetwork : s->perNetworkType) {
        // Drops whatever the settings start with, so that just the codecs below are enabled.
        perNetwork.audioCodecs.clear();
        // Keys of the fake catalogue: PCMU, G722 and Opus. PCMA, AMR-WB and iLBC are in the
        // catalogue but disabled, so a test can offer a codec that is known but not wanted.
        for (const char* key : {"0", "9", "111"})
            perNetwork.audioCodecs.push_back(codec(key));
        perNetwork.videoCodecs.clear();
        perNetwork.videoCodecs.push_back(codec("125"));
    }
    // Set for both directions, so the same settings also serve a session made as incoming.
    s->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::BestEffort;
    s->incomingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::BestEffort;
    s->cName = "cname@example";
    return s;
}

inline qor::sdp::session_description parsed(const std::string& body)
{
    qor::sdp::session_description d;
    // A failure prints the body and the test goes on with whatever was parsed, so later failures
    // can follow from this one.
    EXPECT_TRUE(qor::sdp::parse(d, qor::array_const_ref<char>(body.data(), int32_t(body.size())))) << body;
    return d;
}

// A description from lines joined by CRLF.
inline qor::sdp::session_description sdp(std::initializer_list<const char*> lines)
{
    std::string body;
    // The last line gets its CRLF too, so the body ends like a complete one.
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
        // Kept as raw pointers before ownership passes to the Shared below, so tests can script
        // the fakes afterwards.
        audioIo = new FakeAudioIo;
        videoIo = new FakeVideoIo;
        networks = new FakeNetworks;
        shared = new Rtp::Shared(dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(audioIo),
                                 qor::auto_ptr<Rtp::Private::VideoIo>(videoIo),
                                 qor::auto_ptr<Rtp::Private::NetworkFactory>(networks));
        // The fixture's own reference, given back in the destructor.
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
        // No MSRP user agent is given, so the session cannot get an MSRP session from one; the
        // fake is put in further down.
        qor::auto_ptr<Rtp::Session> s(new Rtp::Session(*shared, 1, std::move(settings), direction,
                                                       Rtp::HoldState::Active, media, nullptr, "Call[1]"));
        // The handles follow the latest session: after a second make they no longer point at the
        // first one's networks.
        audioNetwork = new FakeNetwork;
        videoNetwork = new FakeNetwork;
        // The addresses go to the session's record alone. The fake network gathers no candidates
        // by itself, so an ICE test adds them with gather.
        Rtp::NegotiationProbe::setNetwork(*s, false, qor::auto_ptr<Rtp::Private::Network>(audioNetwork),
                                          "192.0.2.10:4000", "192.0.2.10:4001");
        Rtp::NegotiationProbe::setNetwork(*s, true, qor::auto_ptr<Rtp::Private::Network>(videoNetwork),
                                          "192.0.2.10:5000", "192.0.2.10:5001");
        Rtp::NegotiationProbe::setMsrpSession(
            *s, qor::auto_ptr<Msrp::Core::Session>(msrp = new FakeMsrpSession("msrp://192.0.2.10:2855/abc;tcp",
                                                                              Msrp::Core::Session::State::Ready,
                                                                              dispatcher)));
        return s;
    }

    // Declared before the dispatcher, so it is in place before the dispatcher is created and goes
    // after it.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Rtp::Shared* shared = nullptr;
    FakeAudioIo* audioIo = nullptr;
    FakeVideoIo* videoIo = nullptr;
    FakeNetworks* networks = nullptr;
    // Null until make has run, as are the two below.
    FakeNetwork* audioNetwork = nullptr;
    FakeNetwork* videoNetwork = nullptr;
    FakeMsrpSession* msrp = nullptr;
};
} // namespace rtp_test
