/*
 * Carries hold, media, DTMF, energy and statistics requests from a call to its protocol call, and
 * turns the answers into the types of this layer. Overloads on SipCall and XmppCall absorb the
 * differences between the protocols, so the templates stay common. Without mCall the methods
 * return neutral or stored values, while a hold and the energy periods are remembered for
 * applyPendingMedia. The hold and media callbacks are set again each time they are handled.
 */
#include "Call/Call_DtmfProgram.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "Call/Call_Siphone.h"

#include "Account/Registrator_Account.h"
#include "Logging/Logging_Facility.h"
#include "Tones/ToneGenerator_Base.h"
#include "Tones/ToneGenerator_IndependentAudioSourceAdapter.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Call_Xmpp.h"

#include <cstdint>
#include <utility>

namespace Call
{
namespace
{
// There is no default case, so a session value other than Active or Held falls through to none.
int32_t mappedHold(Rtp::HoldState state) noexcept
{
    switch (state) {
    case Rtp::HoldState::Active:
        return HoldStates::active;
    case Rtp::HoldState::Held:
        return HoldStates::held;
    }
    return HoldStates::none;
}

// Takes ownership of the tone source. No source gives no adapter, so the session never receives a
// wrapper around null.
qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> audioSource(qor::auto_ptr<ToneGenerator::Base> source)
{
    if (!source)
        return {};
    return qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(
        new ToneGenerator::IndependentAudioSourceAdapter(std::move(source)));
}

// The session's level, a fraction of full scale in 2.30 fixed point.
double energyLevel(int32_t fixed) noexcept
{
    // 1 << 30 stands for full scale: 536870912 gives 0.5.
    return double(fixed) / double(1 << 30);
}

// Milliseconds of 16.16 fixed-point seconds.
int32_t milliseconds(int32_t fixed) noexcept
{
    // The unsigned cast keeps a set top bit from turning the time negative, and 64 bits hold the
    // product before the division. For example, 98304 is 1.5 seconds and gives 1500; fractions of
    // a millisecond are cut off.
    return int32_t(int64_t(uint32_t(fixed)) * 1000 / 65536);
}

CodecInfo::Half halfOf(const Rtp::Session::MediaStatus& status)
{
    // Index 0 is the incoming codec and index 1 the outgoing one. An unknown codec stays empty in
    // codecs and shows as "?" only in displayNames.
    CodecInfo::Half half;
    half.sending = status.outgoingActive;
    half.receiving = status.incomingActive;
    half.codecs[0] = status.incomingFormat;
    half.codecs[1] = status.outgoingFormat;
    for (int32_t i = 0; i < 2; ++i)
        half.displayNames[i] = half.codecs[i].empty() ? qor::string("?") : half.codecs[i];
    return half;
}

using Phone::SipCall;
using Phone::XmppCall;

// What differs between the protocols' media.
bool earlySessionAllowed(const SipCall& call)
{
    return call.canStartEarlySession();
}

// Jingle has no early media.
bool earlySessionAllowed(const XmppCall&)
{
    return false;
}

void startProtocolEarlySession(SipCall& call, uint32_t media,
                               qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> ringBack)
{
    call.startEarlySession(Rtp::HoldState::Active, media, std::move(ringBack));
}

// Needed so that the template compiles for both protocols; a ring-back source passed here is
// simply destroyed.
void startProtocolEarlySession(XmppCall&, uint32_t, qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>) {}

bool canSendDtmfInfo(SipCall& call)
{
    return call.canSendDtmfInfo();
}

bool canSendDtmfInfo(XmppCall&)
{
    return false;
}

// Type 1 asks about the mobile network, and every other value is treated as Wi-Fi. The XMPP
// overload ignores the type.
bool offeredVideo(const SipCall& call, int32_t networkType)
{
    return call.theirOfferHasVideo(networkType == 1 ? Rtp::NetworkType::ThreeG : Rtp::NetworkType::Wifi);
}

bool offeredVideo(const XmppCall& call, int32_t)
{
    return call.theirOfferSupports(Rtp::MediaKind::IncomingVideo);
}
} // namespace

// With a protocol call the hold takes effect now. A placeholder keeps the source until
// applyPendingMedia, and with neither the source is dropped and the result is false.
template <typename Protocol>
bool Siphone<Protocol>::hold(qor::auto_ptr<ToneGenerator::Base> source)
{
    if (mCall) {
        // Set before hold() so that the change it causes is already reported.
        mCall->setHoldStateCallback(qor::callback<void()>([this] { notifyHoldStateChanged(); }));
        mCall->setMohSource(audioSource(std::move(source)));
        mCall->hold();
        return true;
    }
    if (mPlaceholder) {
        // The optional having a value is what marks the hold as pending, so a hold without any
        // music counts too.
        mPendingHoldSource = std::move(source);
        return true;
    }
    return false;
}

template <typename Protocol>
bool Siphone<Protocol>::unhold()
{
    if (mCall) {
        mCall->setHoldStateCallback(qor::callback<void()>([this] { notifyHoldStateChanged(); }));
        mCall->unhold();
        return true;
    }
    // Withdraws a hold that was still waiting. The result is false even then, since no protocol
    // call was resumed.
    mPendingHoldSource.reset();
    return false;
}

// Runs from acceptIncoming once the call has been accepted; without mCall everything stays
// pending.
template <typename Protocol>
void Siphone<Protocol>::applyPendingMedia()
{
    if (!mCall)
        return;
    mCall->setIncomingAudioEnergyUpdatePeriod(mIncomingEnergyPeriod);
    mCall->setOutgoingAudioEnergyUpdatePeriod(mOutgoingEnergyPeriod);
    if (!mPendingHoldSource.has_value())
        return;
    qor::auto_ptr<ToneGenerator::Base> source = std::move(*mPendingHoldSource);
    // Moving out of the optional leaves it with a value, so it must be reset, or the next run
    // would hold the call again with an empty source.
    mPendingHoldSource.reset();
    hold(std::move(source));
}

template <typename Protocol>
HoldStates Siphone<Protocol>::holdStates() const
{
    HoldStates out;
    if (mCall) {
        const Rtp::Session::HoldStates hold = mCall->holdState();
        out.local = mappedHold(hold.ours);
        out.remote = mappedHold(hold.remote);
    } else if (mPlaceholder) {
        // A placeholder knows only its own side: held while a hold is pending, otherwise active.
        // The remote side keeps its default.
        out.local = mPendingHoldSource.has_value() ? HoldStates::held : HoldStates::active;
    }
    return out;
}

template <typename Protocol>
void Siphone<Protocol>::notifyHoldStateChanged()
{
    const HoldStates hold = holdStates();
    // The post-dial program may go on only when neither side holds an established call, so digits
    // are not played into a held call.
    if (hold.local == HoldStates::active && hold.remote == HoldStates::active && state() == State::Established)
        startPostDialProgram();
    Base::notifyHoldStateChanged();
    // Installed again after every notice, and only if the call still exists once the base class
    // has done its part.
    if (mCall)
        mCall->setHoldStateCallback(qor::callback<void()>([this] { notifyHoldStateChanged(); }));
}

// Refreshes the stored audio, video, security and NAT status from the call. networkInfo reads the
// NAT part later without asking the session again.
template <typename Protocol>
void Siphone<Protocol>::notifyMediaStatusChanged()
{
    Base::notifyMediaStatusChanged();
    if (!mCall)
        return;
    mCall->setMediaStatusCallback(qor::callback<void()>([this] { notifyMediaStatusChanged(); }));
    mCall->audioFlowStatus(mAudioStatus, mVideoStatus);
    CallWithSecurity::Status security;
    mCall->mediaSecurityStatus(security.audio, security.video);
    // Without an environment the cache is null.
    mSecurity.setCache(environment() ? environment()->zrtpCache() : nullptr);
    mSecurity.setSecurityStatus(security);
    mNatStatus = mCall->natTraversalStatus();
}

// The attributes are recorded only when there is a call to take the new media; otherwise nothing
// changes and the result is false.
template <typename Protocol>
bool Siphone<Protocol>::setDesiredMedia(const DesiredMedia& media)
{
    if (!mCall)
        return false;
    mCall->setDesiredMedia(media.mask());
    setMediaAttributes(media);
    return true;
}

template <typename Protocol>
DesiredMedia Siphone<Protocol>::currentMedia() const
{
    DesiredMedia out;
    if (mCall) {
        // Bit 2 is incoming video and bit 4 outgoing video, so a mask holding both, such as 6,
        // sets both fields.
        out.incomingVideo = (mCall->mediaInEffect() & 2u) != 0;
        out.outgoingVideo = (mCall->mediaInEffect() & 4u) != 0;
    }
    return out;
}

template <typename Protocol>
void Siphone<Protocol>::forceOffer()
{
    if (mCall)
        mCall->forceOurOffer();
}

template <typename Protocol>
bool Siphone<Protocol>::canStartEarlySession() const
{
    return mCall && earlySessionAllowed(*mCall);
}

// Does not ask canStartEarlySession itself. With no call, or with XMPP, nothing starts and the
// ring-back source is released.
template <typename Protocol>
void Siphone<Protocol>::startEarlySession(const DesiredMedia& media, qor::auto_ptr<ToneGenerator::Base> ringBack)
{
    if (mCall)
        startProtocolEarlySession(*mCall, media.mask(), audioSource(std::move(ringBack)));
}

template <typename Protocol>
int32_t Siphone<Protocol>::dtmfMethods() const
{
    if (!mCall)
        return 0;
    // A bit set built by adding: 1 for any call, 2 for RTP telephone events, 4 for SIP INFO. A SIP
    // call with everything gives 7, while an XMPP call reaches at most 3.
    int32_t methods = 1;
    if (mCall->rtpTelephoneEventAvailable())
        methods += 2;
    if (canSendDtmfInfo(*mCall))
        methods += 4;
    return methods;
}

template <typename Protocol>
double Siphone<Protocol>::defaultIncomingEnergyPeriod() const
{
    return ProtocolCall::defaultAudioEnergyUpdatePeriod();
}

template <typename Protocol>
double Siphone<Protocol>::defaultOutgoingEnergyPeriod() const
{
    return ProtocolCall::defaultAudioEnergyUpdatePeriod();
}

// The period is stored even without a call, so that applyPendingMedia can hand it over once there
// is one.
template <typename Protocol>
void Siphone<Protocol>::setIncomingEnergyPeriod(double seconds)
{
    mIncomingEnergyPeriod = seconds;
    if (mCall)
        mCall->setIncomingAudioEnergyUpdatePeriod(seconds);
}

template <typename Protocol>
void Siphone<Protocol>::setOutgoingEnergyPeriod(double seconds)
{
    mOutgoingEnergyPeriod = seconds;
    if (mCall)
        mCall->setOutgoingAudioEnergyUpdatePeriod(seconds);
}

// Tells what the protocol call would make of a requested period, without storing or applying it.
template <typename Protocol>
int32_t Siphone<Protocol>::effectiveIncomingEnergyPeriod(double seconds) const
{
    return int32_t(ProtocolCall::roundedDuration(seconds));
}

template <typename Protocol>
int32_t Siphone<Protocol>::effectiveOutgoingEnergyPeriod(double seconds) const
{
    return int32_t(ProtocolCall::roundedDuration(seconds));
}

template <typename Protocol>
double Siphone<Protocol>::incomingEnergy() const
{
    return mCall ? energyLevel(mCall->incomingAudioEnergy()) : 0;
}

template <typename Protocol>
double Siphone<Protocol>::outgoingEnergy() const
{
    return mCall ? energyLevel(mCall->outgoingAudioEnergy()) : 0;
}

// Although const, it updates the stored statistics, averages and refresh time. The session is read
// at most about once a second; calls in between, and calls after mCall is gone, get the last
// values.
template <typename Protocol>
Statistics Siphone<Protocol>::statistics() const
{
    const double now = qor::time::absolute_time::now();
    const double elapsed = now - mLastStatisticsRefresh;
    if (mCall && elapsed > 1) {
        Rtp::Session::Statistics read;
        mCall->statistics(read);
        mStatistics.packetsReceived = read.datagramsReceived;
        mStatistics.bytesReceived = read.bytesReceived;
        mStatistics.packetsSent = read.packetsSent;
        mStatistics.bytesSent = read.bytesSent;
        mStatistics.clockRate = read.clockRate;
        mStatistics.jitterMaximum = read.jitterMaximum;
        mStatistics.jitterMean = read.jitterMean;
        mStatistics.packetLoss = read.incomingLoss;
        mStatistics.periodLoss = read.periodLoss;
        mStatistics.networkJitter = read.networkDelayVariation;
        mStatistics.audioJitter = read.audioDelayVariation;
        if (read.roundTrips.count > 0) {
            // Each slot is converted before summing. Slots of 65536 and 98304 become 1000 and
            // 1500, so the last round trip is 1500 and the mean 1250.
            int64_t sum = 0;
            for (int32_t i = 0; i < read.roundTrips.count; ++i)
                sum += milliseconds(read.roundTrips.slots[i]);
            mStatistics.lastRoundTrip = milliseconds(read.roundTrips.slots[read.roundTrips.count - 1]);
            mStatistics.meanRoundTrip = int32_t(sum / read.roundTrips.count);
        } else {
            // -1 means not measured, which keeps it apart from a real round trip of 0 ms.
            mStatistics.lastRoundTrip = -1;
            mStatistics.meanRoundTrip = -1;
        }
        Logging::log(qor::formatted("JITTER: audio=%{}ms, net=%{}ms, pktloss=%{}%\n", mStatistics.audioJitter / 1000,
                                    mStatistics.networkJitter / 1000, int64_t(mStatistics.packetLoss)));
        // A refresh time of 0 marks the first reading, which becomes the starting value of both
        // averages.
        if (mLastStatisticsRefresh == 0) {
            mAverageJitter = mStatistics.jitterMean;
            mAverageLoss = mStatistics.periodLoss;
        } else if (const double duration = mEvent ? mEvent->getCallDuration() : 0; duration > 0) {
            mAverageJitter = (mAverageJitter * (duration - elapsed) + mStatistics.jitterMean) / duration;
            mAverageLoss = (mAverageLoss * (duration - elapsed) + mStatistics.periodLoss) / duration;
        }
        mLastStatisticsRefresh = now;
    }
    return mStatistics;
}

// Asks the call directly instead of using the stored statuses, so the result is current even
// between media notices.
template <typename Protocol>
CodecInfo Siphone<Protocol>::codecInfo() const
{
    CodecInfo out;
    if (!mCall)
        return out;
    Rtp::Session::MediaStatus audio;
    Rtp::Session::MediaStatus video;
    mCall->audioFlowStatus(audio, video);
    out.audio = halfOf(audio);
    out.video = halfOf(video);
    return out;
}

template <typename Protocol>
NetworkInfo Siphone<Protocol>::networkInfo() const
{
    const Rtp::InterfaceEntry& local = mNatStatus.localInterface;
    // The interface's name comes from secondText, while name is a label with the address. The
    // values are those of the last media notice.
    return {local.secondText, local.name, mNatStatus.detectedNat, mNatStatus.detectedSymmetricNat};
}

// Type 0 skips the account lookup and gives false. Type 1 uses the codec order for mobile
// networks, other types the general one, and an empty order means no video.
template <typename Protocol>
bool Siphone<Protocol>::isVideoAllowed(int32_t networkType) const
{
    const Registrator::Account* account =
        networkType != 0 && environment() ? environment()->account(mAccountId) : nullptr;
    return account && account->allowVideo &&
           !account->property(networkType == 1 ? "videoCodecOrder3G" : "videoCodecOrder").empty();
}

template <typename Protocol>
bool Siphone<Protocol>::offersVideo(int32_t networkType) const
{
    // protocolCallOffered is tested first because the second part dereferences mCall.
    return protocolCallOffered() && offeredVideo(*mCall, networkType);
}

// Exists for SIP only and asks the same question that puts 4 into dtmfMethods, so both agree on
// availability.
bool Sip::sendDtmfInfo(char digit, int32_t milliseconds)
{
    if (!mCall || !mCall->canSendDtmfInfo())
        return false;
    mCall->sendDtmfInfo(digit, milliseconds);
    return true;
}

// As the templates are defined in this source file, each method must be listed here to be linkable
// from elsewhere.
#define CALL_SIPHONE_MEDIA_INSTANCES(Protocol)                                                                         \
    template bool Siphone<Protocol>::hold(qor::auto_ptr<ToneGenerator::Base>);                                         \
    template bool Siphone<Protocol>::unhold();                                                                         \
    template void Siphone<Protocol>::applyPendingMedia();                                                              \
    template HoldStates Siphone<Protocol>::holdStates() const;                                                         \
    template void Siphone<Protocol>::notifyHoldStateChanged();                                                         \
    template void Siphone<Protocol>::notifyMediaStatusChanged();                                                       \
    template bool Siphone<Protocol>::setDesiredMedia(const DesiredMedia&);                                             \
    template DesiredMedia Siphone<Protocol>::currentMedia() const;                                                     \
    template void Siphone<Protocol>::forceOffer();                                                                     \
    template bool Siphone<Protocol>::canStartEarlySession() const;                                                     \
    template void Siphone<Protocol>::startEarlySession(const DesiredMedia&, qor::auto_ptr<ToneGenerator::Base>);       \
    template int32_t Siphone<Protocol>::dtmfMethods() const;                                                           \
    template double Siphone<Protocol>::defaultIncomingEnergyPeriod() const;                                            \
    template double Siphone<Protocol>::defaultOutgoingEnergyPeriod() const;                                            \
    template void Siphone<Protocol>::setIncomingEnergyPeriod(double);                                                  \
    template void Siphone<Protocol>::setOutgoingEnergyPeriod(double);                                                  \
    template int32_t Siphone<Protocol>::effectiveIncomingEnergyPeriod(double) const;                                   \
    template int32_t Siphone<Protocol>::effectiveOutgoingEnergyPeriod(double) const;                                   \
    template double Siphone<Protocol>::incomingEnergy() const;                                                         \
    template double Siphone<Protocol>::outgoingEnergy() const;                                                         \
    template Statistics Siphone<Protocol>::statistics() const;                                                         \
    template CodecInfo Siphone<Protocol>::codecInfo() const;                                                           \
    template NetworkInfo Siphone<Protocol>::networkInfo() const;                                                       \
    template bool Siphone<Protocol>::isVideoAllowed(int32_t) const;                                                    \
    template bool Siphone<Protocol>::offersVideo(int32_t) const;

CALL_SIPHONE_MEDIA_INSTANCES(::Siphone::Sip)
CALL_SIPHONE_MEDIA_INSTANCES(::Siphone::Xmpp)
} // namespace Call
