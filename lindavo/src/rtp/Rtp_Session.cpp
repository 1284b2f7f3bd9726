/*
 * Keeps one media session's state: it draws keys and ICE credentials, prepares the base SDP
 * description, passes settings on to the audio and video I/O and gathers media, security and NAT
 * status. A collect method builds a new snapshot and stores it when it differs from the old one;
 * updateAndNotifyStatus then compares it with what was last reported before it notifies. State
 * changes run through setState, and failures reach it through fail or networkFailed. Each stream
 * has separate locks for its network, its I/O and its stream state, and teardown moves objects out
 * under a lock and destroys them after releasing it.
 */
#include "rtp/Rtp_Session.h"
#include "rtp/Rtp_SessionIce.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_mutex.h"
#include "crypto/qor_random.h"
#include "crypto/qor_random_fortuna.h"
#include "crypto/qor_random_uniform.h"
#include "rtp/Rtp_Dtls.h"
#include "rtp/Rtp_LoggingXml.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace Rtp
{
namespace
{
using qor::array_const_ref;

constexpr const char* sessionErrorTexts[] = {"NoAcceptableMediaStream", "NoNetwork"};
// The period startTicker gives to onTick: 1000 / 200 = five ticks a second.
constexpr int32_t tickMilliseconds = 200;

// The byte-wise order of identifiers, a shorter one first on a common prefix.
bool identifierBefore(const Codec::Description& a, const Codec::Description& b) noexcept
{
    return array_const_ref<char>::compare(a.identifier, b.identifier) < 0;
}

// Merges `from` into `out` by binary search, which works only while `out` is already in
// identifierBefore order; inserting at the lower bound keeps it so.
void addSorted(Codec::List& out, const Codec::List& from, Codec::Media media)
{
    for (const Codec::Description& description : from) {
        const Codec::Description* at = std::lower_bound(out.begin(), out.end(), description, identifierBefore);
        const int32_t index = int32_t(at - out.begin());
        // The first description of an identifier wins and later ones are dropped: B, A, B ends as
        // A, B with the first B's data.
        if (index < out.size() &&
            array_const_ref<char>(out[index].identifier) == array_const_ref<char>(description.identifier))
            continue;
        Codec::Description entry = description;
        entry.media = media;
        // Video entries carry no sample rate here, whatever the I/O layer's description said.
        if (media == Codec::Media::Video)
            entry.sampleRateInHertz = 0;
        out.insert(index, std::move(entry));
    }
}

// A number of exactly `bytes` * 8 bits: the top bit set, the rest uniform.
void fillKey(qor::secure_buffer& out, int32_t bytes)
{
    out.resize(bytes);
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(out.data(), bytes));
    // With zero bytes there is no first byte to touch, hence the guard. Otherwise the first byte
    // ends up between 0x80 and 0xFF.
    if (bytes > 0)
        out.data()[0] |= 0x80;
}
} // namespace

namespace Private
{
// constinit has the domain initialized before any dynamic initialization runs, so static objects
// elsewhere can refer to it in their own constructors.
constinit const qor::table_error_domain sessionErrorDomain("RTP", sessionErrorTexts);
} // namespace Private

Shared::Shared(qor::shared_ptr<qor::message::dispatcher> dispatcher, qor::auto_ptr<Private::AudioIo> audio,
               qor::auto_ptr<Private::VideoIo> video, qor::auto_ptr<Private::NetworkFactory> networks)
    : mDispatcher(std::move(dispatcher)),
      mAudioIo(std::move(audio)),
      mVideoIo(std::move(video)),
      mNetworks(std::move(networks))
{
    // Reads the members, because the parameters were moved from in the initializer list. A missing
    // audio or video I/O layer counts as one with no codecs.
    buildCodecLists(mAudioIo ? mAudioIo->codecs() : Codec::List(), mVideoIo ? mVideoIo->codecs() : Codec::List(),
                    mAudioCodecs, mVideoCodecs);
}

Shared::~Shared() = default;

// Balances addReference: a Session adds one reference in its constructor and gives it back at the
// end of its destructor. The last release deletes the object, so a caller must not touch it
// afterwards.
void Shared::release() noexcept
{
    if (--mReferences == 0)
        delete this;
}

// The output lists are not cleared first: entries already there stay and win over new ones of the
// same identifier, and they have to be sorted already.
void Shared::buildCodecLists(const Codec::List& audio, const Codec::List& video, Codec::List& audioOut,
                             Codec::List& videoOut)
{
    addSorted(audioOut, audio, Codec::Media::Audio);
    addSorted(videoOut, video, Codec::Media::Video);
}

namespace
{
bool sameText(const qor::string& a, const qor::string& b) noexcept
{
    return array_const_ref<char>(a) == array_const_ref<char>(b);
}
} // namespace

// These comparisons decide whether a changed status is stored, logged and notified. A field added
// to a status but not to its comparison would change without anyone being told.
bool operator==(const Session::MediaStatus& a, const Session::MediaStatus& b) noexcept
{
    return a.incomingActive == b.incomingActive && a.outgoingActive == b.outgoingActive &&
           sameText(a.incomingFormat, b.incomingFormat) && sameText(a.outgoingFormat, b.outgoingFormat);
}

bool operator==(const Session::SecurityStatus::ConfirmInfo& a, const Session::SecurityStatus::ConfirmInfo& b) noexcept
{
    return a.value == b.value && sameText(a.sas, b.sas) && a.valid == b.valid && a.flag == b.flag;
}

bool operator==(const Session::SecurityStatus& a, const Session::SecurityStatus& b) noexcept
{
    // The secret states are compared element by element, since == on two built-in arrays would
    // compare their addresses and not their contents.
    return a.active == b.active && a.state == b.state && a.keyExchange == b.keyExchange && sameText(a.name, b.name) &&
           sameText(a.description, b.description) && a.remoteZidHigh == b.remoteZidHigh &&
           a.remoteZidLow == b.remoteZidLow && a.flags == b.flags &&
           std::equal(std::begin(a.secretStates), std::end(a.secretStates), std::begin(b.secretStates)) &&
           a.mismatch == b.mismatch && a.pbxEnrollment == b.pbxEnrollment && a.mitm == b.mitm &&
           a.confirmInfo == b.confirmInfo && a.confirmInfoFromMitm == b.confirmInfoFromMitm;
}

// A ring of five samples in which a new one overwrites the oldest. Starting with `next` at 0, five
// calls move it through 1, 2, 3, 4 and back to 0; that wrap sets `full`, which then stays set.
void Session::LossWindow::add(int32_t sample) noexcept
{
    samples[next] = sample;
    next = (next + 1) % 5;
    full = full || next == 0;
}

// Works on a copy, because nth_element reorders its input and the ring depends on its order.
// Samples 9, 0, 3, 7, 1 give 3, the third smallest. All five slots count whatever `full` says, so
// before the first wrap the unwritten slots take part with their initial values.
int32_t Session::LossWindow::median() const noexcept
{
    int32_t sorted[5];
    std::copy(std::begin(samples), std::end(samples), sorted);
    std::nth_element(sorted, sorted + 2, sorted + 5);
    return sorted[2];
}

void Session::SecurityStatus::reset() noexcept
{
    *this = SecurityStatus();
}

bool operator==(const Session::NatTraversalStatus& a, const Session::NatTraversalStatus& b) noexcept
{
    return a.localInterface.address == b.localInterface.address &&
           sameText(a.localInterface.secondText, b.localInterface.secondText) && a.detectedNat == b.detectedNat &&
           a.detectedSymmetricNat == b.detectedSymmetricNat && a.usingRelayServer == b.usingRelayServer &&
           a.relayServer == b.relayServer && a.iceState == b.iceState &&
           a.iceFoundSomeValidPair == b.iceFoundSomeValidPair;
}

Session::Group::Group()
{
    // joinGroup puts two sessions into a new group straight away, so both fit without a
    // reallocation.
    mSessions.reserve(2);
}

// Remembers the state for I/O sessions that are linked later, then applies it to those that exist.
// For audio and for video it asks only the last member that has such an I/O session, and stops
// there even if that one belongs to no I/O group.
void Session::Group::setActive(bool active)
{
    mActive = active ? 1 : 0;
    for (int32_t i = mSessions.size(); i-- > 0;) {
        Private::AudioIo::Session* io = mSessions[i]->mAudioStream.io.get();
        if (io) {
            if (Private::AudioIo::Session::Group* group = io->group())
                group->activate(active);
            break;
        }
    }
    for (int32_t i = mSessions.size(); i-- > 0;) {
        Private::VideoIo::Session* io = mSessions[i]->mVideoStream.io.get();
        if (io) {
            if (Private::VideoIo::Session::Group* group = io->group())
                group->activate(active);
            break;
        }
    }
}

// Enters the session first and links its existing I/O sessions afterwards; the linking passes over
// the added session itself. Audio I/O made after joining is linked by audioIoMade instead.
void Session::Group::add(Session& session)
{
    mSessions.push_back(&session);
    if (session.mAudioStream.io)
        audioIoAdded(session);
    if (session.mVideoStream.io)
        videoIoAdded(session);
}

namespace
{
// The last member other than `added` whose stream has an I/O session, linked with the added one's.
template <typename Io, typename IoSession>
void linkIoSessions(Io* io, qor::array_const_ref<Session*> members, IoSession* added, IoSession* (*ioOf)(Session&),
                    bool active)
{
    // Nothing to link when the shared object has no I/O layer of this kind or the added session
    // has no I/O session yet.
    if (!io || !added)
        return;
    // Searches from the newest member backwards and links with the first match only. The resulting
    // I/O group takes on the active state at once, so a session joining an active group does not
    // wait for the next setActive.
    for (int32_t i = members.size(); i-- > 0;) {
        IoSession* other = ioOf(*members[i]);
        if (other && other != added) {
            if (typename IoSession::Group* group = io->groupOf(*added, *other))
                group->activate(active);
            return;
        }
    }
}

// The SRTP settings of the call's direction, with a DTLS certificate made when they need one; a failure leaves
// best-effort DTLS off and required DTLS without a certificate.
Settings::Srtp directionSrtp(const Settings& settings, Direction direction)
{
    bool failed = false;
    return Dtls::ensureSelfSignedCertificate(
        settings, Settings::Srtp(direction == Direction::Outgoing ? settings.outgoingSrtp : settings.incomingSrtp),
        failed);
}
} // namespace

void Session::Group::audioIoAdded(Session& session)
{
    // The unary plus turns the lambda into a plain function pointer. Without it the template could
    // not deduce IoSession from that argument, since deduction does not convert closures.
    linkIoSessions(
        session.mShared.audioIo(), mSessions, session.mAudioStream.io.get(),
        +[](Session& s) { return s.mAudioStream.io.get(); }, mActive != 0);
}

void Session::Group::videoIoAdded(Session& session)
{
    linkIoSessions(
        session.mShared.videoIo(), mSessions, session.mVideoStream.io.get(),
        +[](Session& s) { return s.mVideoStream.io.get(); }, mActive != 0);
}

// The table is indexed by the numeric value of the state, so its entries must keep the order of
// the enumerators; "!!!" is the fallback handed over for a value without a name.
array_const_ref<char> Session::stateName(State state) noexcept
{
    static const char* const names[] = {"NotInitialized",
                                        "PreparingOurOffer",
                                        "PreparingOurAnswer",
                                        "OurOfferChanged",
                                        "OurAnswerReady",
                                        "NotInTransaction",
                                        "Error"};
    return nameFromTable(names, int32_t(state), "!!!");
}

// Takes over the settings, or uses defaults when given null. Members are initialized in their
// order of declaration, not in the order written here, so mSettings has to be declared before
// mSrtp, which is computed from it. mName starts as the origin text and gets the session's own
// name and address appended in the body.
Session::Session(Shared& shared, uint32_t number, qor::auto_ptr<Settings> settings, Direction direction,
                 HoldState holdState, MediaKinds desiredMedia, Msrp::Core::UserAgent* msrpUserAgent,
                 array_const_ref<char> origin)
    : mShared(shared),
      mNumber(number),
      mName(origin),
      mSettings(settings ? std::move(*settings) : Settings()),
      mDirection(direction),
      mSrtp(directionSrtp(mSettings, direction)),
      mStateNotifier(shared.dispatcher()),
      mHoldNotifier(shared.dispatcher()),
      mDesiredMedia(desiredMedia),
      mMsrpUserAgent(msrpUserAgent),
      mPendingHoldState(holdState),
      mPendingDesiredMedia(desiredMedia),
      mVideoStream(shared.dispatcher()),
      mStatusNotifier(shared.dispatcher()),
      mIncomingEnergyNotifier(shared.dispatcher()),
      mOutgoingEnergyNotifier(shared.dispatcher()),
      mIncomingTextMessageNotifier(shared.dispatcher()),
      mTextMessageResultNotifier(shared.dispatcher()),
      mNetworkCheckNotifier(shared.dispatcher()),
      mNetworkChangedNotifier(shared.dispatcher()),
      mNoNetworkSender(shared.dispatcher()),
      mStreamUpdateSender(shared.dispatcher()),
      mTextTransportSender(shared.dispatcher()),
      mIncomingTransferNotifier(shared.dispatcher())
{
    // Keeps the shared object alive as long as this session; the destructor gives the reference
    // back.
    mShared.addReference();
    qor::append_name_and_address(mName, "RtpSession", this);

    // The content was moved into mSettings above, so this only frees the emptied object. From here
    // on mSettings is the one to read.
    settings.reset();

    mNatTraversal = mSettings.natTraversal;
    mZrtp.reset(new Private::SessionSharedInfo(shared.dispatcher()));

    const qor::random::uniform::generator_ref random;
    mHoldState.ours = holdState;
    mVersion = 1 + random.get().uniform(65534);

    // Both streams get the same preparation through their common base. The name has to be complete
    // before it is copied into the stream state as its tag, and the stream state is written under
    // its lock, as at its other uses here.
    for (MediaStream* stream : {static_cast<MediaStream*>(&mAudioStream), static_cast<MediaStream*>(&mVideoStream)}) {
        stream->name = mName;
        qor::append_name_and_address(stream->name, stream == &mAudioStream ? "RtpAudioStream" : "RtpVideoStream",
                                     stream);
        stream->ice.local_credentials.generate();
        const qor::thread::mutex::lock hold(stream->streamState.lock);
        stream->streamState.tag = stream->name;
        stream->streamState.ssrc = random.next();
    }

    mIce.reset(new Ice(*this));
    mTickerService = qor::ticker::instance();

    // The settings tree and the media text are built only when the log has an entry, so a session
    // without debug logging does not pay for them.
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        qor::string media;
        appendMediaKinds(media, mDesiredMedia);
        qor::xml::tree element(qor::stable_string::intern("RtpSettings"));
        mSettings.toLoggingXml(element);
        log.message("Rtp::Session::Session")
            .attribute("State", stateName(mState))
            .attribute("Direction", Rtp::name(mDirection))
            .attribute("Hold State", holdStateText(mHoldState))
            .attribute("Desired Media", media)
            .attribute("Settings", element.to_pretty_string(2, 0, true));
    }

    // Needs mSrtp, which decides the suites. Each stream draws its own keys, so audio and video
    // never share one entry.
    fillSdesCryptos(mAudioStream);
    fillSdesCryptos(mVideoStream);

    // The base of every offer: ourOffer hands out copies of this description. The parts set here
    // belong to the session as a whole; no media line is added yet.
    mOurDescription.version = "0";
    mOurDescription.origin.username = "-";
    // The appended digits only make room for ten characters, which the random fill then
    // overwrites. The session name below is made the same way with seven letters.
    qor::random::uniform::generator::fill_from_alphabet(
        qor::array_ref<char>(mOurDescription.origin.session_id.append("0123456789").data(), 10), random.get(),
        "1234567890");
    qor::fixed_string<22> version;
    mOurDescription.origin.session_version = version.append_decimal(mVersion).view();
    mOurDescription.origin.network_type = "IN";
    qor::random::uniform::generator::fill_from_alphabet(
        qor::array_ref<char>(mOurDescription.session_name.append("abcdefg").data(), 7), random.get(),
        "abcdefghijklmnopqrstuvwxyz");
    // In SDP a start and a stop time of 0 describe a session without time limits.
    qor::sdp::value_ptr<qor::sdp::timing> timing(new qor::sdp::timing);
    timing->start_time = "0";
    timing->stop_time = "0";
    mOurDescription.timings.push_back(std::move(timing));

    // The message calls back into this object through a plain pointer, so the destructor has to
    // cancel the notifier before the session is gone.
    mNetworkChangedNotifier.set(selfCall(&Session::someNetworkChanged));

    // Required DTLS without a certificate must not fall back to plain RTP.
    if (mSrtp.dtls.mode == Settings::Srtp::Mode::Required && !mSrtp.dtls.certificate)
        fail(qor::generic_error::make(qor::generic_error::subcomponent_failure),
             "The DTLS certificate could not be made.");
}

Session::~Session()
{
    // Comes first because the group holds a plain pointer to this session, and because leaving
    // needs the audio I/O session, which the resets below take away.
    leaveGroup();
    // Each call names the I/O slot of its own kind and passes null for the other, which leaves
    // that other slot alone.
    resetMediaStream(mVideoStream, nullptr, &mVideoStream.io);
    resetMediaStream(mAudioStream, &mAudioStream.io, nullptr);
    // Cancelling follows the end of both streams, so that anything still posted while they ended
    // is cancelled too and cannot reach a destroyed session.
    mStreamUpdateSender.cancel_all();
    mTextTransportSender.cancel_all();
    mNoNetworkSender.cancel_all();
    mNetworkCheckNotifier.cancel();
    mNetworkChangedNotifier.cancel();
    mStateNotifier.cancel();
    mHoldNotifier.cancel();
    mIncomingEnergyNotifier.cancel();
    mOutgoingEnergyNotifier.cancel();
    // The tick entry calls onTick on this object and came from the ticker service, so it goes
    // before the service is released.
    mTick.reset();
    qor::ticker::release_instance(mTickerService);
    mShared.release();
}

// Appends one key set for each enabled and known cipher suite, in the order of the settings, which
// becomes the order of the tags. It adds to what the stream already has, so a second call would
// add a further series.
void Session::fillSdesCryptos(MediaStream& stream)
{
    // Without SDES no offer or answer carries the keys: none is drawn.
    if (mSrtp.sdes.mode == Settings::Srtp::Mode::Disabled)
        return;
    for (const Settings::Entry& entry : mSrtp.sdes.cipherSuites) {
        if (entry.second_flag == 0)
            continue;
        SdesCrypto crypto;
        // A suite name the SRTP library does not know is passed over without an error; the
        // remaining suites still get keys.
        if (!qor::srtp::crypto_suite_from_name(crypto.keys.suite, entry.name))
            continue;
        // The policy comes first because it supplies the lengths of the master key and the salt.
        qor::srtp::make_policy(crypto.keys.suite, crypto.keys.policy);
        fillKey(crypto.keys.masterKey, crypto.keys.policy.master_key_length);
        fillKey(crypto.keys.masterSalt, crypto.keys.policy.master_salt_length);
        qor::fixed_string<22> tag;
        // Tags count the entries kept, not those configured: of three suites with the second
        // switched off, the first gets "1" and the third "2".
        crypto.tag = tag.append_decimal(stream.sdes.size() + 1).view();
        stream.sdes.push_back(std::move(crypto));
    }
}

// The caller owns the returned copy and can add to it or change it without touching the session's
// own description.
qor::auto_ptr<qor::sdp::session_description> Session::ourOffer() const
{
    return qor::auto_ptr<qor::sdp::session_description>(new qor::sdp::session_description(mOurDescription));
}

// Needs no session, so an offer can be judged before one is made for it. The network type selects
// the settings whose video codecs and options apply.
bool Session::theirOfferHasAcceptableVideo(const Shared& shared, const Settings& settings, NetworkType kind,
                                           const qor::sdp::session_description& theirs)
{
    const Settings::PerNetworkType& perNetwork = settings.forNetwork(kind);
    return theirOfferHasAcceptable(shared.videoCatalogue(), settings, perNetwork, perNetwork.videoCodecs, "video",
                                   theirs);
}

bool Session::theirOfferHasAcceptableAudio(const Shared& shared, const Settings& settings, NetworkType kind,
                                           const qor::sdp::session_description& theirs)
{
    const Settings::PerNetworkType& perNetwork = settings.forNetwork(kind);
    return theirOfferHasAcceptable(shared.audioCatalogue(), settings, perNetwork, perNetwork.audioCodecs, "audio",
                                   theirs);
}

// Tries out the negotiation and keeps only its verdict. Using negotiateFormats itself means that
// this check follows the same codec rules as that function. One acceptable media line is enough;
// without codecs of our own no line can be.
bool Session::theirOfferHasAcceptable(Bridge::CodecCatalogue catalogue, const Settings& settings,
                                      const Settings::PerNetworkType& perNetwork, const Codec::List& ourCodecs,
                                      qor::array_const_ref<char> mediaName, const qor::sdp::session_description& theirs)
{
    if (ourCodecs.empty())
        return false;
    for (int32_t i = theirs.media.size(); i-- > 0;) {
        const qor::sdp::media_line& line = theirs.media[i]->line;
        // Port 0 marks a media line as refused or switched off in SDP, so such a line cannot make
        // the offer acceptable.
        if (array_const_ref<char>(line.media) != mediaName ||
            array_const_ref<char>(line.port) == array_const_ref<char>("0"))
            continue;
        // These are fresh for each media line and dropped with it, so what one line negotiated
        // cannot influence the next. The options are a copy, which keeps the settings as they are.
        CodecOptions options = perNetwork.codecOptions;
        int32_t payload = -1;
        qor::string encoding;
        qor::array_map<int32_t, int32_t> telephoneEvents;
        qor::array_map<int32_t, qor::string> accepted;
        if (negotiateFormats(catalogue, options, payload, encoding, telephoneEvents, accepted, settings, perNetwork,
                             ourCodecs, *theirs.media[i]))
            return true;
    }
    return false;
}

// The value lives in the stream state, which is guarded by its own lock, so it is copied out while
// that lock is held.
int32_t Session::telephoneEventPayloadType()
{
    const qor::thread::mutex::lock hold(mAudioStream.streamState.lock);
    return mAudioStream.streamState.telephoneEventPayloadType;
}

// `call` names the calling operation for the check. The attribute avoids a warning in builds where
// the macro does not use its arguments.
void Session::onMainThread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(mThread.here(), call, "the main thread");
}

void Session::setStateNotification(qor::auto_ptr<qor::message> message)
{
    mStateNotifier.set(std::move(message));
}

void Session::cancelStateNotification()
{
    mStateNotifier.cancel();
}

void Session::setHoldStateNotification(qor::auto_ptr<qor::message> message)
{
    mHoldNotifier.set(std::move(message));
}

void Session::setSignallingChannel(const HintAddresses::SignallingChannel& channel)
{
    mSignallingChannel = channel;
}

void Session::setVideoFastUpdateNotification(qor::auto_ptr<qor::message> message)
{
    mVideoStream.fastUpdateNotifier.set(std::move(message));
}

// Only raises a flag under the video lock and returns; it waits for no picture. Several requests
// made before the flag is taken count as one.
void Session::requestVideoFastUpdate()
{
    const qor::thread::mutex::lock hold(mVideo.lock);
    mVideo.pictureFastUpdate = true;
}

Session& Session::setMohSource(qor::auto_ptr<Bridge::IIndependentAudioDataSource> source)
{
    setAudioSource(mMohSource, std::move(source), "Rtp::Session::setMohSource", "Moh Source",
                   &Private::AudioIo::Session::setMusicOnHoldSource);
    return *this;
}

Session& Session::setRbtSource(qor::auto_ptr<Bridge::IIndependentAudioDataSource> source)
{
    setAudioSource(mRbtSource, std::move(source), "Rtp::Session::setRbtSource", "Rbt Source",
                   &Private::AudioIo::Session::setRingBackToneSource);
    return *this;
}

Session& Session::setIncomingAudioEnergyUpdatePeriod(double seconds)
{
    setEnergyUpdatePeriod(mAudioStream.incomingEnergyUpdatePeriod, seconds, mIncomingEnergyNotifier,
                          "Rtp::Session::setIncomingAudioEnergyUpdatePeriod",
                          &Private::AudioIo::Session::setIncomingAudioEnergyUpdatePeriod);
    return *this;
}

Session& Session::setOutgoingAudioEnergyUpdatePeriod(double seconds)
{
    setEnergyUpdatePeriod(mAudioStream.outgoingEnergyUpdatePeriod, seconds, mOutgoingEnergyNotifier,
                          "Rtp::Session::setOutgoingAudioEnergyUpdatePeriod",
                          &Private::AudioIo::Session::setOutgoingAudioEnergyUpdatePeriod);
    return *this;
}

// Shared by the music-on-hold and ring-back sources, which differ in slot and I/O setter. The slot
// owns the source and the I/O session gets a plain pointer. Without audio I/O the source just
// waits in its slot until audioIoMade hands it over; a null source removes the current one.
void Session::setAudioSource(qor::auto_ptr<Bridge::IIndependentAudioDataSource>& slot,
                             qor::auto_ptr<Bridge::IIndependentAudioDataSource> source, array_const_ref<char> operation,
                             array_const_ref<char> attribute,
                             void (Private::AudioIo::Session::*handOver)(Bridge::IIndependentAudioDataSource*))
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message(operation)
            .attribute("State", stateName(mState))
            .attribute(attribute, static_cast<const void*>(source.get()));
    if (mAudioStream.io)
        (mAudioStream.io.get()->*handOver)(source.get());
    // The I/O session lets go of the old source before it is destroyed.
    slot = std::move(source);
}

// Stores the period even without audio I/O, so that audioIoMade can apply it later. The report is
// rescheduled too, so a message already waiting follows the new period.
void Session::setEnergyUpdatePeriod(double& stored, double seconds, qor::message::notifier& report,
                                    array_const_ref<char> operation,
                                    void (Private::AudioIo::Session::*handOver)(double))
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message(operation)
            .attribute("State", stateName(mState))
            .attribute_formatted("Update Period", "%{f} s", seconds);
    stored = seconds;
    if (mAudioStream.io)
        (mAudioStream.io.get()->*handOver)(seconds);
    scheduleEnergyReport(report, seconds);
}

void Session::setIncomingAudioEnergyNotification(qor::auto_ptr<qor::message> message)
{
    // Cancelling first drops a report still timed for the previous message, so the new message
    // starts with a full period of its own.
    mIncomingEnergyNotifier.cancel();
    mIncomingEnergyNotifier.set(std::move(message));
    scheduleEnergyReport(mIncomingEnergyNotifier, mAudioStream.incomingEnergyUpdatePeriod);
}

void Session::setOutgoingAudioEnergyNotification(qor::auto_ptr<qor::message> message)
{
    mOutgoingEnergyNotifier.cancel();
    mOutgoingEnergyNotifier.set(std::move(message));
    scheduleEnergyReport(mOutgoingEnergyNotifier, mAudioStream.outgoingEnergyUpdatePeriod);
}

// Turns the period into whole milliseconds for the loop's timer. Rounding up keeps a tiny period
// from becoming 0: 0.0004 s is 0.4 ms and gives 1. The cap keeps the conversion to int32_t in
// range for huge or infinite periods.
void Session::scheduleEnergyReport(qor::message::notifier& report, double period)
{
    // The meter itself runs on the audio thread; the report only needs the loop's timer.
    if (!report.waiting() || !(period > 0))
        return;
    constexpr double longest = double(std::numeric_limits<int32_t>::max());
    report.notify_after(int32_t(std::min(std::ceil(period * 1000.0), longest)));
}

// Takes the stored status as the baseline, so the new message fires for differences from now on.
// The status is not gathered again here: whatever changed since the last collection still counts
// as news.
void Session::setStatusNotification(qor::auto_ptr<qor::message> message)
{
    mStatusNotifier.set(std::move(message));
    mReportedAudioMedia = mAudioMedia;
    mReportedVideoMedia = mVideoMedia;
    mReportedAudioSecurity = mAudioSecurity;
    mReportedVideoSecurity = mVideoSecurity;
    mReportedNatStatus = mNatStatus;
}

Session::NatTraversalStatus Session::natTraversalStatus()
{
    collectNatTraversalStatus();
    return mNatStatus;
}

namespace
{
bool hasPairOfComponent(const qor::network::ice::pair_list& pairs, int32_t component)
{
    for (const qor::network::ice::ref<qor::network::ice::candidate_pair>& pair : pairs)
        if (pair->local->component == component)
            return true;
    return false;
}
} // namespace

namespace
{
// States other than running and failed are reported as completed. Off is not decided here but by
// the caller, when no stream takes part in ICE.
CheckListState checkListState(qor::network::ice::check_list_state state) noexcept
{
    switch (state) {
    case qor::network::ice::check_list_state::running:
        return CheckListState::Running;
    case qor::network::ice::check_list_state::failed:
        return CheckListState::Failed;
    default:
        return CheckListState::Completed;
    }
}
} // namespace

// Combines both streams into one status and returns whether it differs from the stored one, which
// it then replaces. Where only one value can be shown, audio comes before video.
bool Session::collectNatTraversalStatus()
{
    using LoggingXml::yesNo;
    bool present[2] = {};
    Private::Network::NatTraversalData data[2];
    MediaStream* const streams[2] = {&mAudioStream, &mVideoStream};
    for (int32_t i = 0; i < 2; ++i) {
        // The lock protects the network pointer against removal and is held only while the data is
        // copied. One stream is handled at a time, so the two network locks are never held
        // together.
        const qor::thread::mutex::lock hold(streams[i]->networkLock);
        if (streams[i]->network) {
            present[i] = true;
            data[i] = streams[i]->network->natTraversalData();
        }
    }
    NatTraversalStatus next = mNatStatus;
    // Cleared first, so that an interface known earlier does not linger once no stream reports
    // one.
    next.localInterface = InterfaceEntry();
    for (int32_t i = 0; i < 2; ++i)
        if (present[i] && !data[i].localInterface.address.unspecified()) {
            next.localInterface = data[i].localInterface;
            break;
        }
    next.detectedNat = (present[0] && data[0].natDetected) || (present[1] && data[1].natDetected);
    next.detectedSymmetricNat =
        (present[0] && data[0].symmetricNatDetected) || (present[1] && data[1].symmetricNatDetected);
    next.usingRelayServer = false;
    next.relayServer = qor::network::address();
    for (int32_t i = 0; i < 2; ++i)
        if (present[i] && data[i].usingRelay) {
            next.usingRelayServer = true;
            next.relayServer = data[i].relayAddress;
            break;
        }
    // Off while no stream takes part in ICE.
    next.iceState = mIce->streams().empty() ? CheckListState::Off : checkListState(mIce->state());
    const qor::network::ice::local_info& audio = mAudioStream.ice;
    // The first component must have a valid pair; the second is required only when the check list
    // contains pairs for it. An audio stream checking component 1 alone is therefore satisfied by
    // one valid pair, while one checking both needs a pair of each.
    next.iceFoundSomeValidPair =
        hasPairOfComponent(audio.valid_list, 1) &&
        (!hasPairOfComponent(audio.checks.pairs, 2) || hasPairOfComponent(audio.valid_list, 2));
    if (next == mNatStatus)
        return false;
    mNatStatus = std::move(next);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::collectNatTraversalStatus")
            .message("\nNAT traversal status changed.")
            .attribute("State", stateName(mState))
            .attribute("Local Address", mNatStatus.localInterface)
            .attribute("Detected NAT", yesNo(mNatStatus.detectedNat))
            .attribute("Detected Symmetric NAT", yesNo(mNatStatus.detectedSymmetricNat))
            .attribute("Using Relay Server", yesNo(mNatStatus.usingRelayServer))
            .attribute("Relay Server Address", mNatStatus.relayServer)
            .attribute("Ice State", Rtp::name(mNatStatus.iceState))
            .attribute("Ice Found Some Valid Pair", yesNo(mNatStatus.iceFoundSomeValidPair));
    return true;
}

namespace
{
// The I/O session names the codecs; media flow each way only as far as their direction lets them.
template <typename IoSession>
void fillMediaStatus(Session::MediaStatus& out, const IoSession* io, const Session::StreamInfo* info)
{
    // Without I/O only the activity flags are cleared. The formats stay, and as the caller starts
    // from the stored status, the last codec names remain visible after the I/O has gone.
    if (!io) {
        out.incomingActive = false;
        out.outgoingActive = false;
        return;
    }
    out.incomingFormat.clear();
    out.outgoingFormat.clear();
    io->codecNames(out.incomingFormat, out.outgoingFormat);
    using qor::sdp::direction_kind;
    const direction_kind theirs = info ? info->remoteDirection : direction_kind();
    // The direction is the remote side's own view, so it is mirrored: a remote that is sendonly
    // gives us incoming media and no outgoing, and recvonly the reverse.
    out.incomingActive = theirs == direction_kind::sendonly || theirs == direction_kind::sendrecv;
    out.outgoingActive = theirs == direction_kind::recvonly || theirs == direction_kind::sendrecv;
}

// "Active; PCMU/8000", "Inactive; -".
qor::string flowText(bool active, const qor::string& codec)
{
    qor::string out(active ? "Active; " : "Inactive; ");
    out.append(codec.empty() ? array_const_ref<char>("-") : array_const_ref<char>(codec));
    return out;
}
} // namespace

void Session::mediaStatus(MediaStatus& audio, MediaStatus& video)
{
    collectMediaStatus();
    audio = mAudioMedia;
    video = mVideoMedia;
}

// Works on copies of the stored status, so an unchanged result leaves the members alone and writes
// no log entry. Returns whether something changed.
bool Session::collectMediaStatus()
{
    MediaStatus audio = mAudioMedia;
    MediaStatus video = mVideoMedia;
    fillMediaStatus(audio, mAudioStream.io.get(), mAudioStream.info.get());
    fillMediaStatus(video, mVideoStream.io.get(), mVideoStream.info.get());
    if (audio == mAudioMedia && video == mVideoMedia)
        return false;
    mAudioMedia = std::move(audio);
    mVideoMedia = std::move(video);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::collectMediaStatus")
            .message("\nMedia status changed.")
            .attribute("State", stateName(mState))
            .attribute("Audio Incoming", flowText(mAudioMedia.incomingActive, mAudioMedia.incomingFormat))
            .attribute("Audio Outgoing", flowText(mAudioMedia.outgoingActive, mAudioMedia.outgoingFormat))
            .attribute("Video Incoming", flowText(mVideoMedia.incomingActive, mVideoMedia.incomingFormat))
            .attribute("Video Outgoing", flowText(mVideoMedia.outgoingActive, mVideoMedia.outgoingFormat));
    return true;
}

void Session::securityStatus(SecurityStatus& audio, SecurityStatus& video)
{
    collectSecurityStatus();
    audio = mAudioSecurity;
    video = mVideoSecurity;
}

namespace
{
void confirmFromSlot(Session::SecurityStatus::ConfirmInfo& out, const Private::KeyExchangeRecord::SasSlot& slot)
{
    out.valid = slot.present;
    out.sas = slot.sas;
    out.value = slot.verified;
    out.flag = slot.disclosure != 0;
}

// Only a completed exchange encrypts; a failed one leaves the stream as plain as one never started.
void securityFromRecord(Session::SecurityStatus& out, const Private::KeyExchangeRecord& record)
{
    using Status = Private::KeyExchangeRecord::Status;
    out.state = record.status == Status::Completed ? 2 : record.status == Status::Running ? 1 : 0;
    out.keyExchange = record.kind;
    out.name = record.outgoingDescription;
    out.description = record.incomingDescription;
    out.remoteZidHigh = 0;
    // Reads the peer's twelve ZID bytes as one big-endian number: the first eight form the high
    // part, the last four the low part. Last bytes of 00 00 01 02 give a low part of 258.
    for (int32_t i = 0; i < 8; ++i)
        out.remoteZidHigh = out.remoteZidHigh << 8 | record.peerZid[i];
    out.remoteZidLow = 0;
    for (int32_t i = 8; i < 12; ++i)
        out.remoteZidLow = out.remoteZidLow << 8 | record.peerZid[i];
    out.flags = record.cacheFlags;
    // The destination array must be at least as long as matchStates, since the copy is bounded by
    // the source alone.
    std::copy(std::begin(record.matchStates), std::end(record.matchStates), std::begin(out.secretStates));
    out.mismatch = record.cacheMismatch != 0;
    out.pbxEnrollment = record.enrollment != 0;
    out.mitm = record.mitm != 0;
    confirmFromSlot(out.confirmInfo, record.sas);
    confirmFromSlot(out.confirmInfoFromMitm, record.sasFromMitm);
}
} // namespace

// Starts from empty statuses, because the key exchange record supplies every field except
// `active`. Each record is converted under its stream's lock, one after the other, so the two
// locks are not held at once.
bool Session::collectSecurityStatus()
{
    SecurityStatus audio;
    SecurityStatus video;
    {
        const qor::thread::mutex::lock hold(mAudioStream.streamState.lock);
        securityFromRecord(audio, mAudioStream.streamState.keyExchange);
    }
    {
        const qor::thread::mutex::lock hold(mVideoStream.streamState.lock);
        securityFromRecord(video, mVideoStream.streamState.keyExchange);
    }
    // Says only that the stream has an I/O session. Whether its media is encrypted follows from
    // the key exchange state, not from this field.
    audio.active = mAudioStream.io ? 1 : 0;
    video.active = mVideoStream.io ? 1 : 0;
    if (audio == mAudioSecurity && video == mVideoSecurity)
        return false;
    mAudioSecurity = std::move(audio);
    mVideoSecurity = std::move(video);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::collectSecurityStatus")
            .message("\nSecurity status changed.")
            .attribute("State", stateName(mState));
    return true;
}

// Each collect call stands first in its condition, so the stored status is refreshed even when
// nobody waits for a notification. The second comparison is against the status last reported: a
// change that leads back to that value does not notify.
void Session::updateAndNotifyStatus()
{
    if (collectMediaStatus() && mStatusNotifier.waiting() &&
        !(mAudioMedia == mReportedAudioMedia && mVideoMedia == mReportedVideoMedia))
        mStatusNotifier.notify();
    if (collectSecurityStatus() && mStatusNotifier.waiting() &&
        !(mAudioSecurity == mReportedAudioSecurity && mVideoSecurity == mReportedVideoSecurity))
        mStatusNotifier.notify();
    if (collectNatTraversalStatus() && mStatusNotifier.waiting() && !(mNatStatus == mReportedNatStatus))
        mStatusNotifier.notify();
}

namespace
{
// Items may have arrived before the message was set. Notifying at once for a queue that is not
// empty keeps them from lying there until the next arrival.
template <typename T>
void setQueueNotification(qor::message::notifier& notifier, const qor::ring_queue<T>& queue,
                          qor::auto_ptr<qor::message> message)
{
    notifier.set(std::move(message));
    if (!queue.empty())
        notifier.notify();
}

// An empty queue gives a default value, here a null pointer, so a caller can keep taking until it
// gets null.
template <typename T>
T takeOldest(qor::ring_queue<T>& queue)
{
    return queue.empty() ? T() : queue.take();
}
} // namespace

void Session::setIncomingTextMessageNotification(qor::auto_ptr<qor::message> message)
{
    setQueueNotification(mIncomingTextMessageNotifier, mIncomingTextMessages, std::move(message));
}

void Session::setTextMessageResultNotification(qor::auto_ptr<qor::message> message)
{
    setQueueNotification(mTextMessageResultNotifier, mTextMessageResults, std::move(message));
}

qor::auto_ptr<Session::TextMessage> Session::takeIncomingTextMessage()
{
    return takeOldest(mIncomingTextMessages);
}

qor::auto_ptr<Session::TextMessageResult> Session::takeTextMessageResult()
{
    return takeOldest(mTextMessageResults);
}

int32_t Session::incomingAudioEnergy() const
{
    return mAudioStream.io ? mAudioStream.io->incomingEnergy() : 0;
}

int32_t Session::outgoingAudioEnergy() const
{
    return mAudioStream.io ? mAudioStream.io->outgoingEnergy() : 0;
}

// Joining oneself or the group already shared does nothing. Otherwise the old group is left first,
// as a session belongs to one group at a time. If the other session has none, a group is made with
// it as first member: A joining an ungrouped B gives B, A.
void Session::joinGroup(Session& other)
{
    if (&other == this || (mGroup && mGroup == other.mGroup))
        return;
    leaveGroup();
    if (!other.mGroup) {
        other.mGroup = qor::shared_ptr<Group>(new Group);
        other.mGroup->add(other);
    }
    mGroup = other.mGroup;
    mGroup->add(*this);
}

// Takes the session out of its audio I/O group and its session group, and does nothing when it has
// no group, so the destructor can call it in any case.
void Session::leaveGroup()
{
    if (!mGroup)
        return;
    if (Private::AudioIo::Session* io = mAudioStream.io.get())
        if (Private::AudioIo::Session::Group* group = io->group())
            group->remove(*io);
    // Moving the pointer to a local ends this session's membership and keeps the group alive until
    // the function returns, although the member list is still in use below.
    const qor::shared_ptr<Group> group = std::move(mGroup);
    qor::array<Session*>& sessions = group->mSessions;
    for (int32_t i = 0; i < sessions.size(); ++i) {
        if (sessions[i] == this) {
            sessions.erase(i);
            break;
        }
    }
    // A group of one has no purpose, so its last member leaves as well. That inner call finds an
    // empty list after its own removal, and the recursion ends there.
    if (sessions.size() == 1)
        sessions[0]->leaveGroup();
}

// Ends a stream's network and those I/O sessions whose slots are passed; a null slot pointer
// leaves that kind untouched. The network goes first, so it no longer works with the I/O sessions
// when they are taken away.
void Session::resetMediaStream(MediaStream& stream, qor::auto_ptr<Private::AudioIo::Session>* audio,
                               qor::auto_ptr<Private::VideoIo::Session>* video)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, stream.name); log.entry)
        log.message("Rtp::Session::resetMediaStream").attribute("State", stateName(mState));
    // Moved out under the lock but destroyed after it is released, so threads wanting the lock
    // need not wait for the network to end, and find no network from then on.
    qor::auto_ptr<Private::Network> network;
    {
        const qor::thread::mutex::lock hold(stream.networkLock);
        network = std::move(stream.network);
    }
    network.reset();
    // Declared outside the locked block, so the I/O sessions are destroyed only when the function
    // returns: with no lock held, and after the stream state has let go of the media clock that
    // goes with the audio I/O.
    qor::auto_ptr<Private::AudioIo::Session> audioIo;
    qor::auto_ptr<Private::VideoIo::Session> videoIo;
    {
        const qor::thread::mutex::lock hold(stream.mediaLock);
        if (audio)
            audioIo = std::move(*audio);
        if (video)
            videoIo = std::move(*video);
    }
    {
        // The clock goes with the audio I/O.
        const qor::thread::mutex::lock hold(stream.streamState.lock);
        stream.streamState.outgoingMediaClock = nullptr;
    }
    stream.info.reset();
}

// Setting the current state again does nothing and notifies nobody. Leaving either preparing state
// drops its DNS requests, even when the next state is the other preparing one. A finished offer or
// answer then gets its origin address and a status update.
void Session::setState(State next)
{
    if (next == mState)
        return;
    if (mState == State::PreparingOurOffer || mState == State::PreparingOurAnswer) {
        mDnsRequestA.reset();
        mDnsRequestAaaa.reset();
    }
    mState = next;
    mStateNotifier.notify();
    if (next == State::OurOfferChanged || next == State::OurAnswerReady) {
        rewriteOriginAddress();
        updateAndNotifyStatus();
    }
}

// The first failure decides: once in Error, later ones are dropped. The entry is stored before the
// state changes, so whoever is notified of Error finds its cause.
void Session::fail(qor::error_code error, array_const_ref<char> note)
{
    if (mState == State::Error)
        return;
    mErrors.push_back(ErrorEntry{error, qor::string(note)});
    setState(State::Error);
}

void Session::noNetworkTimeout()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::noNetworkTimeout")
            .message(qor::formatted("\nThe network down condition exceeded the configured amount of time: %{} ms."
                                    "\nReporting error.",
                                    mSettings.maxTimeToWaitForWorkingNetworkInMilliSeconds))
            .attribute("State", stateName(mState));
    fail(Error::make(Error::NoNetwork), {});
}

// Decides whether failed networks end the session. They do only when DTLS or ZRTP is required and
// an error of that same protocol is among the errors; a DTLS error with best-effort DTLS just
// prompts a network check. Domains are recognized by address, so each must be a single object.
void Session::networkFailed(qor::array<ErrorEntry> errors)
{
    const auto holds = [&errors](const qor::error_domain& domain) {
        return std::any_of(errors.begin(), errors.end(),
                           [&domain](const ErrorEntry& e) { return e.error.domain == &domain; });
    };
    const bool ends = (mSrtp.dtls.mode == Settings::Srtp::Mode::Required && holds(Dtls::Error::domain())) ||
                      (mSrtp.zrtp.mode == Settings::Srtp::Mode::Required && holds(Zrtp::Error::domain()));
    if (!ends) {
        mNetworkCheckNotifier.notify();
        return;
    }
    if (mState == State::Error)
        return;
    // Keeps all the errors, not only the one that was decisive, and stores them before the state
    // change announces them.
    for (ErrorEntry& e : errors)
        mErrors.push_back(std::move(e));
    setState(State::Error);
}

// Installs a new audio I/O session, or null, and gives it everything that was set while there was
// none.
void Session::audioIoMade(qor::auto_ptr<Private::AudioIo::Session> io)
{
    {
        const qor::thread::mutex::lock hold(mAudioStream.mediaLock);
        mAudioStream.io = std::move(io);
    }
    Private::AudioIo::Session* made = mAudioStream.io.get();
    if (!made)
        return;
    // The group may have been joined before this I/O existed, in which case Group::add had nothing
    // to link.
    if (mGroup)
        mGroup->audioIoAdded(*this);
    // The setters reach only an I/O session that exists, so the stored periods and sources are
    // applied again here. The sources stay owned by this session and must outlive their use by the
    // I/O.
    made->setIncomingAudioEnergyUpdatePeriod(mAudioStream.incomingEnergyUpdatePeriod);
    made->setOutgoingAudioEnergyUpdatePeriod(mAudioStream.outgoingEnergyUpdatePeriod);
    made->setMusicOnHoldSource(mMohSource.get());
    made->setRingBackToneSource(mRbtSource.get());
}

qor::string Session::holdStateText(const HoldStates& hold)
{
    qor::string out;
    out.append(Rtp::name(hold.ours)).append(" / ").append(Rtp::name(hold.remote));
    return out;
}

// The callback keeps a plain pointer to this session and does not prolong its life. Whatever holds
// the message has to be cancelled before the session is destroyed.
qor::auto_ptr<qor::message> Session::selfCall(void (Session::*operation)())
{
    return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, operation));
}

// The connection is used only to choose the address family: the session-level one if present,
// otherwise the first found on a media line, and IP4 when there is none. The origin then gets a
// fixed address of that family, not the connection's own.
void Session::rewriteOriginAddress()
{
    const qor::sdp::connection* connection = mOurDescription.connection.get();
    for (int32_t i = 0; !connection && i < mOurDescription.media.size(); ++i)
        if (mOurDescription.media[i]->connections.size() > 0)
            connection = mOurDescription.media[i]->connections[0].get();
    const bool ipv6 = connection && array_const_ref<char>(connection->address_type) == array_const_ref<char>("IP6");
    mOurDescription.origin.address_type = ipv6 ? "IP6" : "IP4";
    mOurDescription.origin.address = ipv6 ? "::1" : "172.26.170.170";
    // The answer was copied before: it names the same origin.
    if (mOurAnswer) {
        mOurAnswer->origin.address_type = mOurDescription.origin.address_type;
        mOurAnswer->origin.address = mOurDescription.origin.address;
    }
}

// Can be called repeatedly: an existing tick entry is kept. If the ticker service cannot be found,
// nothing is started and mTick stays empty, so a later call tries again.
void Session::startTicker()
{
    if (mTick)
        return;
    if (qor::ticker* ticker = qor::ticker::find(mTickerService))
        mTick =
            ticker->create_entry(QOR_LOCATION, qor::callback<void(int32_t)>(this, &Session::onTick), tickMilliseconds);
}
} // namespace Rtp
