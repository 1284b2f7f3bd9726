// The audio and video I/O as an RTP session drives them: their sessions, the groups that mix conference calls,
// and the energy readings of an audio session.
#pragma once

#include "core/qor_string.h"
#include "rtp/Rtp_Codec.h"
#include "rtp/Rtp_CodecInfo.h"

#include <cstdint>

namespace Rtp::Bridge
{
// A music-on-hold or ring-back tone source that plays without the peer.
class IIndependentAudioDataSource
{
public:
    virtual ~IIndependentAudioDataSource() = default;
};
} // namespace Rtp::Bridge

namespace Rtp::Private
{
class AudioIo
{
public:
    // The receive and send sides of one stream's codec (Rtp_CodecBasic.h).
    class DecoderBasic;
    class EncoderBasic;
    class PlayoutBuffer;

    class Session
    {
    public:
        // The sessions of one conference.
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
        virtual void setIncomingEnergyUpdatePeriod(double seconds) = 0;
        virtual void setOutgoingEnergyUpdatePeriod(double seconds) = 0;
        // Borrowed; null removes the source.
        virtual void setMohSource(Bridge::IIndependentAudioDataSource* source) = 0;
        virtual void setRbtSource(Bridge::IIndependentAudioDataSource* source) = 0;
        // The names of the codecs that decode and encode.
        virtual void codecNames(qor::string& incoming, qor::string& outgoing) const = 0;
    };

    // The group that links an added session with a member's, made when neither has one; null from an I/O
    // that groups nothing.
    virtual Session::Group* groupOf(Session&, Session&) { return nullptr; }

    virtual ~AudioIo() = default;
    virtual const Codec::List& codecs() const noexcept = 0;
    // The descriptions the negotiation matches against; none by default.
    virtual Bridge::CodecCatalogue catalogue() const noexcept { return {}; }
};

class VideoIo
{
public:
    class Session
    {
    public:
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
};
} // namespace Rtp::Private
