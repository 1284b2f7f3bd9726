// The media session of one call: its shared context, settings, streams with their SDES keys and ICE state,
// offer/answer transactions, media networks, notifications to its owner, conference group and "RTP" error domain.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_default_comparator.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_ticker.h"
#include "msrp/Msrp_BinaryMessage.h"
#include "msrp/Msrp_Core.h"
#include "msrp/Msrp_MemoryReceiver.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_interfaces.h"
#include "protocols/qor_net_ice.h"
#include "protocols/qor_sdp.h"
#include "protocols/qor_srtp_crypto_suite.h"
#include "rtp/Rtp_Codec.h"
#include "rtp/Rtp_CodecInfo.h"
#include "rtp/Rtp_MediaIo.h"
#include "rtp/Rtp_Network.h"
#include "rtp/Rtp_NetworkZrtp.h"
#include "rtp/Rtp_Settings.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp
{
namespace HintAddresses
{
// The call's signalling channel. A value, handed to the session by its call.
struct SignallingChannel
{
    qor::network::address local;
    qor::network::address remote;
};
} // namespace HintAddresses

// The RTP context of the phones of a process: the media I/O, the networks, the codec lists. Runs on the engine's loop
// thread; counted by each of its sessions, and the phone registry made it and holds the first reference.
class Shared
{
public:
    // May reorder, remove or add interfaces of the list, for the account identifier and the signalling channel.
    using InterfaceRating = qor::callback<void(qor::network::interface_snapshot&, qor::array_const_ref<char>,
                                               const HintAddresses::SignallingChannel&)>;

    Shared(qor::shared_ptr<qor::message::dispatcher> dispatcher, qor::auto_ptr<Private::AudioIo> audio,
           qor::auto_ptr<Private::VideoIo> video, qor::auto_ptr<Private::NetworkFactory> networks);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void addReference() noexcept { ++mReferences; }
    // The last reference destroys the context.
    void release() noexcept;
    int32_t references() const noexcept { return mReferences; }

    // Kind 1 entries from the audio descriptions and kind 2 from the video ones, each list sorted by identifier
    // (bytes, shorter first on a common prefix) with later duplicates of an identifier skipped.
    static void buildCodecLists(const Codec::List& audio, const Codec::List& video, Codec::List& audioOut,
                                Codec::List& videoOut);

    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return mDispatcher; }
    Private::NetworkFactory& networks() noexcept { return *mNetworks; }
    // Null when the user agent has none.
    Private::AudioIo* audioIo() noexcept { return mAudioIo.get(); }
    Private::VideoIo* videoIo() noexcept { return mVideoIo.get(); }
    const Codec::List& audioCodecs() const noexcept { return mAudioCodecs; }
    const Codec::List& videoCodecs() const noexcept { return mVideoCodecs; }
    // The descriptions the negotiation matches codecs against.
    Bridge::CodecCatalogue audioCatalogue() const noexcept
    {
        return mAudioIo ? mAudioIo->catalogue() : Bridge::CodecCatalogue();
    }
    Bridge::CodecCatalogue videoCatalogue() const noexcept
    {
        return mVideoIo ? mVideoIo->catalogue() : Bridge::CodecCatalogue();
    }
    // Interfaces and name lookups; sessions without one use no interface and resolve no server name.
    void setCommunicator(qor::network::communicator2* communicator) noexcept { mCommunicator = communicator; }
    qor::network::communicator2* communicator() const noexcept { return mCommunicator; }
    void setInterfaceRating(InterfaceRating rating) { mInterfaceRating = std::move(rating); }
    const InterfaceRating& interfaceRating() const noexcept { return mInterfaceRating; }
    // Where files received over text-message streams are stored; without one they are refused.
    void setBinaryStorage(Msrp::BinaryMessage::StorageFactory* storage) noexcept { mBinaryStorage = storage; }
    Msrp::BinaryMessage::StorageFactory* binaryStorage() const noexcept { return mBinaryStorage; }

private:
    ~Shared();

    qor::thread::mutex mLock;
    qor::shared_ptr<qor::message::dispatcher> mDispatcher;
    Codec::List mAudioCodecs;
    Codec::List mVideoCodecs;
    qor::auto_ptr<Private::AudioIo> mAudioIo;
    qor::auto_ptr<Private::VideoIo> mVideoIo;
    qor::auto_ptr<Private::NetworkFactory> mNetworks;
    qor::network::communicator2* mCommunicator = nullptr;
    InterfaceRating mInterfaceRating;
    Msrp::BinaryMessage::StorageFactory* mBinaryStorage = nullptr;
    int32_t mReferences = 0;
};

namespace Private
{
extern const qor::table_error_domain sessionErrorDomain;
} // namespace Private

struct SessionProbe;
struct OfferAnswerProbe;
struct NetworksProbe;
struct StreamsProbe;
struct NegotiationProbe;
struct IceProbe;
struct TextMessageProbe;
struct StatusProbe;

// The media of one call: the offer/answer over its audio, video and text streams, their networks, media I/O
// and ICE. Owned by its call; made and driven on the main thread, whose entries check it in the checked builds.
class Session
{
public:
    enum class State : int32_t
    {
        NotInitialized = 0,
        PreparingOurOffer = 1,
        PreparingOurAnswer = 2,
        OurOfferChanged = 3,
        OurAnswerReady = 4,
        NotInTransaction = 5,
        Error = 6,
    };

    // The "RTP" error domain: 0 "NoAcceptableMediaStream", 1 "NoNetwork". Process-wide; any thread.
    class Error : public qor::error_codes<Private::sessionErrorDomain>
    {
    public:
        enum value : int32_t
        {
            NoAcceptableMediaStream = 0,
            NoNetwork = 1,
        };
    };

    using ErrorEntry = Private::ErrorEntry;

    // Both hold states: ours, and the peer's (Held when it holds every stream in use). A value.
    struct HoldStates
    {
        HoldState ours = HoldState::Active;
        HoldState remote = HoldState::Active;
    };

    // Whether media flow per direction and with which codec. A value, read for the call's owner.
    struct MediaStatus
    {
        bool incomingActive = false;
        bool outgoingActive = false;
        qor::string incomingFormat;
        qor::string outgoingFormat;

        friend bool operator==(const MediaStatus& a, const MediaStatus& b) noexcept;
    };

    // How a stream is secured. A value, read for the call's owner.
    struct SecurityStatus
    {
        // The confirmation of the short authentication string. A value of the security status.
        struct ConfirmInfo
        {
            int32_t value = 0;
            qor::string sas;
            bool valid = false;
            bool flag = false;

            friend bool operator==(const ConfirmInfo& a, const ConfirmInfo& b) noexcept;
        };

        int32_t active = 0;
        // 0 "Unencrypted", 1 "KeyExchange", 2 "Encrypted".
        int32_t state = 0;
        KeyExchange keyExchange = KeyExchange::None;
        qor::string name;
        qor::string description;
        uint64_t remoteZidHigh = 0;
        uint32_t remoteZidLow = 0;
        int32_t flags = 0;
        // How the ZRTP shared secrets compared with the peer's cache entry; 2 when not compared.
        int32_t secretStates[4] = {2, 2, 2, 2};
        bool mismatch = false;
        bool pbxEnrollment = false;
        bool mitm = false;
        ConfirmInfo confirmInfo;
        ConfirmInfo confirmInfoFromMitm;

        friend bool operator==(const SecurityStatus& a, const SecurityStatus& b) noexcept;
        // Empty texts, every other member 0, then the four secret states 2.
        void reset() noexcept;
    };

    // What lies between the session and its peer. A value, read for the call's owner.
    struct NatTraversalStatus
    {
        InterfaceEntry localInterface;
        bool detectedNat = false;
        bool detectedSymmetricNat = false;
        bool usingRelayServer = false;
        qor::network::address relayServer;
        CheckListState iceState = CheckListState::Off;
        bool iceFoundSomeValidPair = false;

        // The interface by its address and second text only.
        friend bool operator==(const NatTraversalStatus& a, const NatTraversalStatus& b) noexcept;
    };

    // The call's figures since the previous reading: the counters are running totals, the rest per period. A value,
    // read for the call's owner.
    struct Statistics
    {
        uint32_t datagramsReceived = 0;
        uint32_t bytesReceived = 0;
        uint32_t packetsSent = 0;
        uint32_t bytesSent = 0;
        // Interarrival jitter in media clock units; 0 without a media clock.
        double jitterMaximum = 0;
        double jitterMean = 0;
        uint32_t clockRate = 0;
        int32_t incomingLoss = 0;
        int32_t periodLoss = 0;
        // The peer's last report: its number changes with each report.
        uint32_t reportNumber = 0;
        int32_t reportedLoss = 0;
        // Unsigned 16.16 fixed-point seconds.
        Window12 roundTrips;
        // Microseconds; the audio one for audio only.
        int64_t audioDelayVariation = 0;
        int64_t networkDelayVariation = 0;
    };

    // The last five loss samples of one kind, in percent. A value of the session, on its thread.
    struct LossWindow
    {
        // Set when the index first wraps, and kept.
        bool full = false;
        int32_t next = 0;
        int32_t samples[5] = {};

        void add(int32_t sample) noexcept;
        // The median of the five samples; meaningful once full.
        int32_t median() const noexcept;
    };

    // One "a=crypto" entry of a stream: our keys, and once negotiated the peer's key as the receive keys, its rate,
    // lifetime and MKI in the key set, which the network then takes whole. A value of its stream.
    struct SdesCrypto
    {
        qor::string tag;
        Private::SrtpKeySet keys;
        uint64_t mkiValue = 0;
    };

    // Transport profiles of media lines, one bit each, and the sets of them that the negotiation tests.
    using ProfileSet = uint32_t;
    // The RTP profile of a media line. A value.
    struct Profile
    {
        static constexpr ProfileSet Avp = 1;
        static constexpr ProfileSet Avpf = 2;
        static constexpr ProfileSet Savp = 4;
        static constexpr ProfileSet Savpf = 8;
        static constexpr ProfileSet DtlsSavp = 16;
        static constexpr ProfileSet DtlsSavpf = 32;
        static constexpr ProfileSet Msrp = 64;
        static constexpr ProfileSet MsrpTls = 128;
        static constexpr ProfileSet PlainMask = 3;
        static constexpr ProfileSet SdesMask = 12;
        static constexpr ProfileSet DtlsMask = 48;
        static constexpr ProfileSet SecureMask = 60;
        static constexpr ProfileSet RtpMask = 63;
        static constexpr ProfileSet MsrpMask = 192;
    };

    // The peer's ICE data of one media line. A value of the negotiated terms.
    struct RemoteIce
    {
        // From their a=remote-candidates: the pairs their ICE selected. A value.
        struct Selected
        {
            qor::network::address rtp;
            qor::network::address rtcp;
        };

        bool lite = false;
        bool mismatch = false;
        qor::network::ice::credentials credentials;
        qor::network::ice::candidate_list candidates;
        qor::auto_ptr<Selected> remoteCandidates;
    };

    // The negotiated terms of one accepted audio or video line of the peer. A value, held by its stream.
    struct StreamInfo
    {
        int32_t mediaIndex = 0;
        HoldState localHoldState = HoldState::Active;
        HoldState remoteHoldState = HoldState::Active;
        CodecOptions codecOptions;
        qor::string selectedEncoding;
        int32_t selectedPayload = -1;
        // Clock rate to their payload number.
        qor::array_map<int32_t, int32_t> telephoneEvents;
        // Every accepted codec and telephone event: payload number to encoding name.
        qor::array_map<int32_t, qor::string> acceptedPayloads;
        qor::array_map<qor::string, int32_t, qor::nocase_comparator> acceptedEncodings;
        qor::auto_ptr<SdesCrypto> sdes;
        RemoteIce ice;
        qor::network::address theirRtp;
        qor::network::address theirRtcp;
        bool rtcpMux = false;
        qor::sdp::setup_kind theirSetup;
        qor::sdp::fingerprint theirFingerprint;
        Private::Network::DtlsRole dtlsRole = Private::Network::DtlsRole::Unspecified;
        // Their direction attribute, once the exchange has read it; none before.
        qor::sdp::direction_kind remoteDirection;

        // Their fingerprint is there and their setup is active, passive or actpass.
        bool isDtlsReady() const noexcept;
    };

    // The session's text-message stream. Part of the session.
    struct MessageStream
    {
        // The accepted text-message line of the peer. A value of the stream.
        struct Info
        {
            int32_t mediaIndex = 0;
            bool flag = false;
            // In the order of their a=path.
            qor::array<Msrp::Core::Uri> theirPath;
        };
    };

    // The bit of a transport token, ignoring ASCII case; 0 for no profile.
    static ProfileSet parseProfile(qor::array_const_ref<char> token) noexcept;
    // Empty for anything but one profile bit.
    static qor::array_const_ref<char> profileName(ProfileSet profile) noexcept;
    // The SDP text with every "inline:" key and ICE password replaced by "********", for log attributes.
    static qor::string loggedDescription(const qor::sdp::session_description& description);

    // A peer may open assemblies under any number of ids: past this many, or past the bytes they hold together
    // (this many, or one message of the largest size where that is more), the idlest are dropped.
    static constexpr int32_t maxTextMessageAssemblies = 64;
    static constexpr int64_t textMessageAssemblyBytes = 4 << 20;

    // A text message the peer sent over the text-message stream. A value, queued until the owner takes it.
    struct TextMessage
    {
        qor::string messageId;
        qor::string contentType;
        // Bytes, in the byte string the assembled message hands over.
        qor::string body;
    };

    // How an outgoing text message or file ended: status 0 delivered, 2 the stream stopped, 3 the offer failed, 4 the
    // peer refused it. A value, handed to the owner.
    struct TextMessageResult
    {
        qor::string messageId;
        bool success = false;
        int32_t status = 0;
    };

    // The sessions of a conference. Runs on the engine's loop thread; shared by its member sessions.
    class Group
    {
    public:
        Group();
        // Hands the flag to the audio and video I/O groups of the group's sessions.
        void setActive(bool active);
        bool active() const noexcept { return mActive != 0; }
        qor::array_const_ref<Session*> sessions() const noexcept { return mSessions; }

    private:
        friend class Session;
        // Appends the session and links the media I/O sessions it already has.
        void add(Session& session);
        // Links the new I/O session of a member with that of the last other member that has one.
        void audioIoAdded(Session& session);
        void videoIoAdded(Session& session);

        qor::array<Session*> mSessions;
        int32_t mActive = 1;
    };

    // "!!!" outside the table.
    static qor::array_const_ref<char> stateName(State state) noexcept;

    Session(Shared& shared, uint32_t number, qor::auto_ptr<Settings> settings, Direction direction, HoldState holdState,
            MediaKinds desiredMedia, Msrp::Core::UserAgent* msrpUserAgent, qor::array_const_ref<char> origin);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    State state() const noexcept { return mState; }
    qor::array_const_ref<ErrorEntry> errors() const noexcept { return mErrors; }
    Direction direction() const noexcept { return mDirection; }
    uint32_t number() const noexcept { return mNumber; }
    MediaKinds desiredMedia() const noexcept { return mDesiredMedia; }
    HoldStates holdState() const noexcept { return mHoldState; }
    qor::array_const_ref<char> name() const noexcept { return mName; }
    const Settings& settings() const noexcept { return mSettings; }
    // The SRTP settings of the call's direction, with the session's DTLS certificate.
    const Settings::Srtp& srtp() const noexcept { return mSrtp; }
    const HintAddresses::SignallingChannel& signallingChannel() const noexcept { return mSignallingChannel; }
    // A copy of our description.
    qor::auto_ptr<qor::sdp::session_description> ourOffer() const;
    // Whether a video section of theirs, tried from the last, negotiates with the video codecs of the network
    // kind; asked before a call is answered.
    static bool theirOfferHasAcceptableVideo(const Shared& shared, const Settings& settings, NetworkType kind,
                                             const qor::sdp::session_description& theirs);
    // The same for audio sections and the audio codecs.
    static bool theirOfferHasAcceptableAudio(const Shared& shared, const Settings& settings, NetworkType kind,
                                             const qor::sdp::session_description& theirs);
    // The telephone-event payload type the audio stream sends with; negative when none was negotiated.
    int32_t telephoneEventPayloadType();

    // Offer/answer: each operation logs itself; one that the state does not allow ends the session in Error.
    Session& setDesiredMedia(MediaKinds desiredMedia);
    Session& setHoldState(HoldState holdState);
    Session& prepareOurOffer();
    Session& forceOurOffer();
    Session& processTheirOffer(const qor::sdp::session_description& offer);
    Session& processTheirOfferAndConclude(const qor::sdp::session_description& offer, bool conclude);
    // An early answer passes `concludeEarly` false, `endTransaction` as the signalling decides.
    Session& processTheirAnswer(const qor::sdp::session_description& ourAnsweredOffer,
                                const qor::sdp::session_description& theirAnswer, bool endTransaction,
                                bool concludeEarly);
    Session& processTheirFinalAnswer(const qor::sdp::session_description& ourAnsweredOffer,
                                     const qor::sdp::session_description& theirAnswer);
    // Back to NotInTransaction; the sent offer stays ours.
    Session& ourOfferFailed(const qor::sdp::session_description& ourOffer);
    Session& concludeEarlySession(bool conclude);
    // The answer itself once the early session is concluded (ending the transaction), else a copy; none when
    // their offer had nothing acceptable.
    qor::auto_ptr<qor::sdp::session_description> takeOurAnswer();
    // The signalling network changed: the networks are rebuilt, now or when the transaction ends.
    Session& networkParametersChanged();

    void setStateNotification(qor::auto_ptr<qor::message> message);
    void cancelStateNotification();
    void setHoldStateNotification(qor::auto_ptr<qor::message> message);
    void setSignallingChannel(const HintAddresses::SignallingChannel& channel);
    // Posted from the session's tick when the video decoder needs a full picture from the peer.
    void setVideoFastUpdateNotification(qor::auto_ptr<qor::message> message);
    // The peer asked for a picture fast update.
    void requestVideoFastUpdate();

    // Music on hold while we hold, the ring-back tone while the early session lasts; null removes the source.
    Session& setMohSource(qor::auto_ptr<Bridge::IIndependentAudioDataSource> source);
    Session& setRbtSource(qor::auto_ptr<Bridge::IIndependentAudioDataSource> source);
    Session& setIncomingAudioEnergyUpdatePeriod(double seconds);
    Session& setOutgoingAudioEnergyUpdatePeriod(double seconds);
    // One energy report, posted one update period of its direction after it is set; while the period is 0 or
    // less it waits for a positive one. Setting another replaces the report.
    void setIncomingAudioEnergyNotification(qor::auto_ptr<qor::message> message);
    void setOutgoingAudioEnergyNotification(qor::auto_ptr<qor::message> message);
    // Posted when a status record changed from the one reported last; arming it reports the current ones.
    void setStatusNotification(qor::auto_ptr<qor::message> message);
    // Collected first.
    void mediaStatus(MediaStatus& audio, MediaStatus& video);
    void securityStatus(SecurityStatus& audio, SecurityStatus& video);
    NatTraversalStatus natTraversalStatus();
    // Each is posted at once when its queue already holds something.
    void setIncomingTextMessageNotification(qor::auto_ptr<qor::message> message);
    void setTextMessageResultNotification(qor::auto_ptr<qor::message> message);
    // The oldest entry, taken out of its queue; empty when there is none.
    qor::auto_ptr<TextMessage> takeIncomingTextMessage();
    qor::auto_ptr<TextMessageResult> takeTextMessageResult();
    // The phone user agent hands over the user's message or file; each ends with a result under its message id,
    // status 2 when the stream stops first. Sent one at a time per kind while the MSRP session is established.
    qor::string sendTextMessage(const qor::mime::content_type& type, qor::array_const_ref<char> body);
    void sendFile(qor::shared_ptr<Msrp::BinaryMessage::OutgoingTransfer::Shared> transfer);
    // A file the peer started to send; the handle stays valid after the stream lets go of it.
    void setIncomingTransferNotification(qor::auto_ptr<qor::message> message);
    qor::auto_ptr<Msrp::BinaryMessage::IncomingTransfer> takeIncomingTransfer();
    // Fills the caller's record from the streams and adapts the outgoing video bit rate to the measured loss.
    Statistics& updateStats(Statistics& statistics);
    // 0 without an audio I/O session.
    int32_t incomingAudioEnergy() const;
    int32_t outgoingAudioEnergy() const;

    // Puts this session into the other's conference group, made when the other has none.
    void joinGroup(Session& other);
    // A group left with one session dissolves.
    void leaveGroup();
    const qor::shared_ptr<Group>& group() const noexcept { return mGroup; }

private:
    friend struct SessionProbe;
    friend struct OfferAnswerProbe;
    friend struct NetworksProbe;
    friend struct StreamsProbe;
    friend struct NegotiationProbe;
    friend struct IceProbe;
    friend struct TextMessageProbe;
    friend struct StatusProbe;

    // What the media threads share with a stream; the lock guards the record.
    struct MediaRecord
    {
        unsigned char trackId[16] = {};
        // The peer asked for a full picture; the video I/O sends one.
        bool pictureFastUpdate = false;
        // The decoder needs a full picture from the peer; the tick asks for one.
        bool decoderNeedsPicture = false;
        // Written by the media I/O, taken by updateStats; the network's figures are in the stream state.
        struct Reception
        {
            PeriodLoss periodLoss;
            int64_t audioDelayVariation = 0;
            int64_t networkDelayVariation = 0;
        } reception;
        qor::thread::mutex lock;
    };

    // What the session keeps of a stream's network: its default local addresses, the sources adopted from
    // incoming media and the addresses last handed to it (local RTP, local RTCP, remote RTP, remote RTCP).
    struct MediaNetwork
    {
        // Empty until the network has gathered.
        qor::network::ice::candidate_list candidates;
        qor::network::address defaultRtp;
        qor::network::address defaultRtcp;
        qor::network::address incomingRtp;
        qor::network::address incomingRtcp;
        qor::network::address selected[4];
        // The peer's report that updateStats saw last.
        uint32_t lastReportNumber = 0;
        // The network gathered when the session last took its state: what it gathered is still to be taken.
        bool gathering = false;
    };

    struct MediaStream : Private::IPacketSink, Private::IPayloadSink
    {
        // Forwarded under the network lock to the network's sender; dropped without one.
        bool isSending() override;
        void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length) override;
        void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) override;
        void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                            bool force) override;
        // Hands the current addresses and a new SDES key to the network, which the caller has detached.
        void startOrUpdateNetwork(Session& session, Private::Network* detached);

        qor::string name;
        qor::network::ice::local_info ice;
        // The check list and valid list of the last exchange, while checks run on.
        qor::network::ice::check_list previousChecks;
        qor::network::ice::pair_list previousValid;
        bool needsUpdatedOffer = false;
        qor::array<SdesCrypto> sdes;
        qor::thread::mutex mediaLock;
        // The stream lock of the media stack's lock order.
        qor::thread::mutex networkLock{Private::StreamLockRank};
        // What the stream's network and media I/O share; outlives the network.
        Private::StreamState streamState;
        qor::auto_ptr<Private::Network> network;
        MediaNetwork networkRecord;
        // The negotiated terms in use; none before the first exchange.
        qor::auto_ptr<StreamInfo> info;
        bool earlySessionConcluded = false;
        // The SHA-1 of the SDES keys last handed to the network.
        unsigned char sdesDigest[20] = {};
    };

    // Received packets go under the media lock straight to the stream's media I/O session (its `io`), audio or
    // video; they are dropped without one.
    template <typename Stream>
    struct MediaStreamWithIo : MediaStream
    {
        void packetSinkWrite(bool marker, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp,
                             uint32_t ssrc, int32_t csrcCount, const uint32_t* csrcs, int32_t paddingLength,
                             const unsigned char* extension, int32_t extensionLength, const unsigned char* payload,
                             int32_t payloadLength, uint64_t arrivalTime) final
        {
            const qor::thread::mutex::lock hold(mediaLock);
            if (auto* io = static_cast<Stream*>(this)->io.get())
                io->packetSinkWrite(marker, payloadType, extendedSequence, timestamp, ssrc, csrcCount, csrcs,
                                    paddingLength, extension, extensionLength, payload, payloadLength, arrivalTime);
        }
    };

    struct AudioStream : MediaStreamWithIo<AudioStream>
    {
        qor::auto_ptr<Private::AudioIo::Session> io;
        double incomingEnergyUpdatePeriod = 0.25;
        double outgoingEnergyUpdatePeriod = 0.25;
    };

    struct VideoStream : MediaStreamWithIo<VideoStream>
    {
        explicit VideoStream(qor::shared_ptr<qor::message::dispatcher> dispatcher) noexcept
            : fastUpdateNotifier(std::move(dispatcher))
        {
        }

        qor::auto_ptr<Private::VideoIo::Session> io;
        qor::message::notifier fastUpdateNotifier;
    };

    // What the video I/O session reads of and asks of this call.
    struct VideoCall final : Private::VideoCallContext
    {
        explicit VideoCall(Session& s) noexcept : session(s) {}
        uint32_t viewIdentifier() const noexcept override { return session.mNumber; }
        bool takeKeyFrameRequest() override;
        void requestKeyFrameFromPeer() override;
        LipSync lipSync() override;

        Session& session;
    };

    // The ICE agent (Rtp_SessionIce.h).
    class Ice;

    void setState(State next);
    // "Active / Held": ours, then the remote one.
    static qor::string holdStateText(const HoldStates& hold);
    // A message that calls one of the session's own operations.
    qor::auto_ptr<qor::message> selfCall(void (Session::*operation)());
    void networkParametersChangedFromCheck();
    // The entry "<operation>\nCannot start/update RTP session." with the reason.
    void logCannotStart(qor::array_const_ref<char> operation, qor::array_const_ref<char> reason);
    // An operation the state does not allow: logged, then Error with "Unexpected state.".
    void logicError(qor::array_const_ref<char> operation);
    void handlePendingChanges();
    void finishOurOffer();
    void finishOurAnswer();
    // The stream's direction in our description written anew, and theirs read into its terms.
    void theirAnswerDirection(StreamInfo& info, const qor::sdp::session_description& theirs);
    void answeredDirection(StreamInfo& info, const qor::sdp::session_description& theirs);
    // New media stream and track identifiers; the session's "WMS" value in `ours`.
    void renewMediaStreamIds(qor::sdp::session_description& ours);
    // Brings ICE in line with the exchange: whether it is used, the role, each stream's check list.
    void updateIceState(qor::sdp::session_description* ourAnswer, StreamInfo* audio, StreamInfo* video,
                        const qor::sdp::session_description& theirs);
    void updateIceCheckList(qor::sdp::session_description* ourAnswer, MediaStream& stream, StreamInfo* info);
    // Whether ICE is used for the exchange; when not, their ICE data is cleared and our answer says why.
    bool checkIceSupport(qor::sdp::session_description* ourAnswer, StreamInfo* audio, StreamInfo* video);

    // Makes the networks the desired media need and do not have.
    void initializeNetworks();
    // The interfaces the networks may use, the signalling channel's first.
    void selectFeasibleInterfaces(qor::network::interface_snapshot& out);
    bool videoNetworkDesired() const;
    // A text-message line offered or answered, or something queued to send, asks for an MSRP session.
    bool textMessageNetworkDesired() const;
    // A new MSRP session for the text-message stream; a posted check then asks for an offer that carries it.
    qor::auto_ptr<Msrp::Core::PrivateSession> textMessageCreateTransport();
    void textMessageTransportMade();
    // An item queued without a usable MSRP session asks for one.
    void awaitTextMessageTransport();
    void audioNetworkStateChanged();
    void videoNetworkStateChanged();
    void networkStateChanged(MediaStream& stream, qor::array_const_ref<char> operation, void (Session::*again)());
    // The network's candidates and default addresses; none without a default for each component.
    void collectLocalCandidates(MediaStream& stream, Private::Network& network);
    // STUN/TURN server names to addresses, from the last entry; then the networks are made.
    void resolveServers();
    void dnsAAnswer(qor::auto_ptr<qor::network::dns::request> request,
                    qor::auto_ptr<qor::array<qor::network::dns::a::record>> records);
    void dnsAaaaAnswer(qor::auto_ptr<qor::network::dns::request> request,
                       qor::auto_ptr<qor::array<qor::network::dns::aaaa::record>> records);
    void serverResolved(int32_t index);

    // Applies one negotiation result to the three streams.
    void updateMediaStreams(qor::auto_ptr<StreamInfo> audio, qor::auto_ptr<StreamInfo> video,
                            qor::auto_ptr<MessageStream::Info> textMessage);
    void updateAudioStream(qor::auto_ptr<StreamInfo>& info);
    void updateVideoStream(qor::auto_ptr<StreamInfo>& info);
    void stopAudioStream();
    void stopVideoStream();
    // Starts the MSRP session as negotiated, again when their path changed; the stop ends the pending work.
    void updateTextMessageStream(qor::auto_ptr<MessageStream::Info>& info);
    void stopTextMessageStream();
    // The MSRP session's callbacks; each registers itself again.
    void textMessageStateChanged();
    void textMessageReceive();
    void textMessageChunk(qor::auto_ptr<Msrp::Core::Chunk> chunk);
    void fileChunk(qor::auto_ptr<Msrp::Core::Chunk> chunk);
    void deliverTextMessage(Msrp::BinaryMessage::ReceivedMessage received);
    // Drops the idlest assembly but the one of the id; false when there is no other.
    bool dropIdlestAssembly(qor::array_const_ref<char> keptId);
    // Incomplete messages past the chunk wait are delivered as they are.
    void expireTextMessages();
    void pauseIncomingWaits(bool pause);
    // Sends the next item of each kind that has none in flight; true when a report finished one.
    void serveOutgoing();
    bool matchReport(const Msrp::Core::Report& report);
    void failOutgoing(int32_t status);
    void textMessageResult(qor::array_const_ref<char> messageId, bool success, int32_t status);
    // Fails the outgoing items with the status and delivers the partial messages, last entry first.
    void endTextMessageWork(int32_t status);
    void fail(qor::error_code error, qor::array_const_ref<char> note);
    // Ends the process in the checked builds unless on the thread that made the session.
    void onMainThread(const char* call) const noexcept;
    // The networks stayed unusable for the settings' wait.
    void noNetworkTimeout();
    // Sweeps failed networks; once none is gathering, the wait for a network ends, else it begins.
    void someNetworkChanged();
    // A network failed during a call: the end of the session for a required key exchange's error, else a
    // rebuild of the networks.
    void networkFailed(qor::array<ErrorEntry> errors);
    // Installs a stream's new audio I/O session and hands it the session's periods and sources.
    void audioIoMade(qor::auto_ptr<Private::AudioIo::Session> io);
    void setAudioSource(qor::auto_ptr<Bridge::IIndependentAudioDataSource>& slot,
                        qor::auto_ptr<Bridge::IIndependentAudioDataSource> source, qor::array_const_ref<char> operation,
                        qor::array_const_ref<char> attribute,
                        void (Private::AudioIo::Session::*handOver)(Bridge::IIndependentAudioDataSource*));
    // Refreshes the current records; true when they changed.
    bool collectMediaStatus();
    bool collectSecurityStatus();
    bool collectNatTraversalStatus();
    // One stream's figures into `out`, its losses into the windows; true when the peer's report is new.
    bool takeStatistics(MediaStream& stream, MediaRecord& record, Statistics& out, LossWindow& incoming,
                        LossWindow& reported);
    // Collects, and posts the status notification for a change the owner has not seen.
    void updateAndNotifyStatus();
    void setEnergyUpdatePeriod(double& stored, double seconds, qor::message::notifier& report,
                               qor::array_const_ref<char> operation,
                               void (Private::AudioIo::Session::*handOver)(double));
    // Posts a waiting energy report one period from now.
    void scheduleEnergyReport(qor::message::notifier& report, double period);
    void resetMediaStream(MediaStream& stream, qor::auto_ptr<Private::AudioIo::Session>* audio,
                          qor::auto_ptr<Private::VideoIo::Session>* video);
    void fillSdesCryptos(MediaStream& stream);
    void rewriteOriginAddress();

    // The negotiation of their description: our media lines rebuilt, one per line of theirs, and the chosen
    // audio, video and text-message lines.
    void processTheirSessionDescription(qor::sdp::session_description& ours, qor::auto_ptr<StreamInfo>& audio,
                                        qor::auto_ptr<StreamInfo>& video,
                                        qor::auto_ptr<MessageStream::Info>& textMessage,
                                        qor::sdp::session_description& theirs);
    // What one of their media lines gave: our line, and the stream's info (audio or video) or the text message's.
    struct NegotiatedLine
    {
        qor::sdp::value_ptr<qor::sdp::media_description> ourLine{new qor::sdp::media_description};
        qor::auto_ptr<StreamInfo> info;
        qor::auto_ptr<MessageStream::Info> message;
        bool isAudio = false;
    };
    // Their line `index` judged and negotiated into `out`; the reason it is refused, or empty. The earlier ones
    // are those chosen from the lines before it.
    qor::array_const_ref<char> negotiateTheirLine(const qor::sdp::session_description& theirs, int32_t index,
                                                  NegotiatedLine& out, const StreamInfo* earlierAudio,
                                                  const StreamInfo* earlierVideo,
                                                  const qor::auto_ptr<MessageStream::Info>& earlierMessage);
    // Empty when the line passes; else the reason it is refused.
    // A line passing these checks becomes our answering line; `earlier` is the line of its kind chosen so far.
    qor::array_const_ref<char> negotiateMediaLine(StreamInfo& info, qor::sdp::media_description& ourLine,
                                                  MediaStream& stream, const qor::sdp::session_description& theirs,
                                                  int32_t index, const StreamInfo* earlier);
    qor::array_const_ref<char> negotiateTextMessageLine(MessageStream::Info& info, qor::sdp::media_description& ourLine,
                                                        const qor::sdp::media_description& theirs,
                                                        const qor::auto_ptr<MessageStream::Info>& chosen);
    static bool theirOfferHasAcceptable(Bridge::CodecCatalogue catalogue, const Settings& settings,
                                        const Settings::PerNetworkType& perNetwork, const Codec::List& ourCodecs,
                                        qor::array_const_ref<char> mediaName,
                                        const qor::sdp::session_description& theirs);
    static bool negotiateFormats(Bridge::CodecCatalogue catalogue, CodecOptions& options, int32_t& selectedPayload,
                                 qor::string& selectedEncoding, qor::array_map<int32_t, int32_t>& telephoneEvents,
                                 qor::array_map<int32_t, qor::string>& acceptedPayloads, const Settings& settings,
                                 const Settings::PerNetworkType& perNetwork, const Codec::List& ourCodecs,
                                 const qor::sdp::media_description& theirs);
    static void collectTheirFormats(Bridge::CodecCatalogue catalogue, qor::array<qor::string>& theirEncodings,
                                    qor::array_map<qor::string, int32_t, qor::nocase_comparator>& theirPayloads,
                                    const Codec::List& ourCodecs, const qor::sdp::media_description& theirs);
    // The chosen key, and our answering a=crypto line; none when no line of theirs is acceptable.
    static qor::auto_ptr<SdesCrypto> negotiateSdesCrypto(qor::sdp::media_description& ours,
                                                         const qor::sdp::media_description& theirs,
                                                         MediaStream& stream);
    static bool theirDtlsAttributesComplete(const qor::sdp::session_description& theirs, int32_t index);

    // Our offer's audio or video lines and text-message line.
    void updateMediaDescription(qor::sdp::session_description& ours, MediaStream& stream,
                                Bridge::CodecCatalogue catalogue, ProfileSet plain, ProfileSet secure);
    void updateMediaTextMessageDescription(qor::sdp::session_description& ours);
    void writeOfferFormats(Bridge::CodecCatalogue catalogue, qor::sdp::media_description& line,
                           const CodecOptions& options, const Codec::List& codecs,
                           const qor::array_map<qor::string, int32_t, qor::nocase_comparator>* previous);
    void writeAnswerFormats(Bridge::CodecCatalogue catalogue, qor::sdp::media_description& line,
                            const CodecOptions& options, qor::array_const_ref<char> selectedEncoding,
                            const qor::array_map<int32_t, qor::string>& acceptedPayloads);
    static void writeOfferCrypto(qor::sdp::media_description& line, const MediaStream& stream);
    void writeDirection(qor::sdp::media_description& line, HoldState hold) const;
    void writeMediaLabels(qor::sdp::media_description& line, bool video);
    void writeTextMessageTransport(qor::sdp::media_description& line);
    static void rejectMediaDescription(qor::sdp::media_description& line);
    static int32_t findMediaLine(const qor::sdp::session_description& ours, qor::array_const_ref<char> media,
                                 ProfileSet mask) noexcept;
    static int32_t findTextMessageLine(const qor::sdp::session_description& ours, ProfileSet mask) noexcept;
    static bool hasMediaLineWithProfile(const qor::sdp::session_description& ours, ProfileSet mask) noexcept;
    static void rejectMediaLines(qor::sdp::session_description& ours, qor::array_const_ref<char> media,
                                 ProfileSet mask);
    static void rejectTextMessageLines(qor::sdp::session_description& ours, qor::array_const_ref<char> media,
                                       ProfileSet mask);
    // Port, connection, rtcp, rtcp-mux and the ICE attributes of one of our lines; `theirs` is the line's
    // negotiated terms (none before any).
    void updateMediaTransportDescription(qor::sdp::media_description& line, MediaStream& stream, bool answering,
                                         const StreamInfo* theirs);
    // The address after the configured transformation for the peer's address family.
    void writeConnection(qor::sdp::connection& out, const qor::network::address& address,
                         const StreamInfo* theirs) const;
    bool iceInUse() const noexcept;
    // The plain and the secure profile of our offered lines, from the settings' profile and security modes.
    void offerProfiles(ProfileSet& plain, ProfileSet& secure) const noexcept;
    // Wi-Fi for a stream without a network.
    NetworkType networkTypeOf(MediaStream& stream);
    bool hasNetwork(MediaStream& stream);
    // The session's 200 ms housekeeping, from its first transaction on.
    void startTicker();
    void onTick(int32_t ticks);

    // The main thread, which the offer/answer entries run on.
    qor::thread::affinity mThread;
    Shared& mShared;
    uint32_t mNumber;
    qor::string mName;
    Settings mSettings;
    Direction mDirection;
    Settings::Srtp mSrtp;
    unsigned char mMediaStreamId[16] = {};
    Settings::NatTraversal mNatTraversal;
    qor::auto_ptr<Private::SessionSharedInfo> mZrtp;
    MediaRecord mAudio;
    MediaRecord mVideo;
    // What the audio I/O plays of this call; lip sync reads it.
    Private::PlayoutAnchor mPlayoutAnchor;
    VideoCall mVideoCall{*this};
    State mState = State::NotInitialized;
    qor::array<ErrorEntry> mErrors;
    qor::message::notifier mStateNotifier;
    HintAddresses::SignallingChannel mSignallingChannel;
    HoldStates mHoldState;
    qor::message::notifier mHoldNotifier;
    MediaKinds mDesiredMedia;
    Msrp::Core::UserAgent* mMsrpUserAgent;
    // Lookups of STUN/TURN server names, only while an offer or answer is prepared.
    qor::auto_ptr<qor::handle> mDnsRequestA;
    qor::auto_ptr<qor::handle> mDnsRequestAaaa;
    qor::auto_ptr<Bridge::IIndependentAudioDataSource> mMohSource;
    qor::auto_ptr<Bridge::IIndependentAudioDataSource> mRbtSource;
    qor::sdp::session_description mOurDescription;
    // Later offers keep the payload numbers the last exchange settled on.
    bool mOfferNegotiatedFormats = false;
    qor::auto_ptr<Msrp::Core::Session> mMsrpSession;
    uint32_t mVersion = 1;
    qor::shared_ptr<Group> mGroup;
    HoldState mPendingHoldState;
    MediaKinds mPendingDesiredMedia;
    LossWindow mIncomingAudioLoss;
    LossWindow mIncomingVideoLoss;
    LossWindow mReportedAudioLoss;
    LossWindow mReportedVideoLoss;
    AudioStream mAudioStream;
    VideoStream mVideoStream;
    MediaStatus mAudioMedia;
    MediaStatus mVideoMedia;
    MediaStatus mReportedAudioMedia;
    MediaStatus mReportedVideoMedia;
    SecurityStatus mAudioSecurity;
    SecurityStatus mVideoSecurity;
    SecurityStatus mReportedAudioSecurity;
    SecurityStatus mReportedVideoSecurity;
    NatTraversalStatus mNatStatus;
    NatTraversalStatus mReportedNatStatus;
    qor::message::notifier mStatusNotifier;
    qor::message::notifier mIncomingEnergyNotifier;
    qor::message::notifier mOutgoingEnergyNotifier;
    qor::ring_queue<qor::auto_ptr<TextMessage>> mIncomingTextMessages;
    qor::message::notifier mIncomingTextMessageNotifier;
    qor::ring_queue<qor::auto_ptr<TextMessageResult>> mTextMessageResults;
    qor::message::notifier mTextMessageResultNotifier;
    qor::auto_ptr<Ice> mIce;
    qor::thread::local_registry* mTickerService = nullptr;
    qor::auto_ptr<qor::ticker::entry> mTick;
    qor::message::notifier mNetworkCheckNotifier;
    qor::message::notifier mNetworkChangedNotifier;
    bool mWaitingForNetwork = false;
    qor::message::sender mNoNetworkSender;
    qor::message::sender mStreamUpdateSender;
    qor::message::sender mTextTransportSender;
    bool mPendingForceOffer = false;
    bool mPendingNetworkParametersChanged = false;
    qor::auto_ptr<qor::sdp::session_description> mTheirOffer;
    qor::auto_ptr<qor::sdp::session_description> mOurAnswer;
    qor::auto_ptr<MessageStream::Info> mTextMessageInfo;
    // Bounded by count and by the bytes they hold together (see Rtp_SessionTextMessages.cpp).
    qor::array_map<qor::string, qor::auto_ptr<Msrp::BinaryMessage::MemoryReceiver>> mIncomingAssemblies;
    // Chunks the assemblies took: each assembly keeps the count at its last, the lowest being the idlest.
    uint64_t mTextMessageChunks = 0;
    qor::array_map<qor::string, qor::auto_ptr<Msrp::BinaryMessage::Receiver>> mIncomingFiles;
    qor::ring_queue<qor::auto_ptr<Msrp::BinaryMessage::IncomingTransfer>> mIncomingTransfers;
    qor::message::notifier mIncomingTransferNotifier;
    qor::ring_queue<qor::auto_ptr<Msrp::Core::Chunk>> mOutgoingTextMessages;
    qor::ring_queue<qor::auto_ptr<Msrp::BinaryMessage::Sender>> mOutgoingFiles;
    // Transaction ids of the requests in flight; empty when none.
    qor::string mTextMessageInFlight;
    qor::string mFileChunkInFlight;
};
} // namespace Rtp
