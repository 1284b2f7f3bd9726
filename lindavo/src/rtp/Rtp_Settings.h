// The settings of one RTP session: ports, NAT traversal, media security per call direction, SDP address
// transformation, text messages, telephone events and per-network codecs; defaults, equality, exchange and the
// diagnostic XML form.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "crypto/qor_pem.h"
#include "net/qor_net_address.h"
#include "protocols/qor_net_ice.h"
#include "rtp/Rtp_Codec.h"
#include "rtp/Rtp_Types.h"
#include "text/qor_mime_content_type.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>

namespace qor::xml
{
class tree;
} // namespace qor::xml

namespace Rtp
{
// The settings of one RTP session. A value: the engine makes it from the account, and each session keeps its copy, read
// on the engine's loop thread.
struct Settings
{
    // An algorithm of an ordered preference list; only enabled entries (second_flag) are offered.
    using Entry = qor::network::tls_settings::entry;
    using EntryList = qor::array<Entry>;

    enum class Profile : int32_t
    {
        Avp = 0,
        Avpf = 1,
    };

    // How the session crosses NATs. A value of the settings.
    struct NatTraversal
    {
        enum class Mode : int32_t
        {
            Disabled = 0,
            Stun = 1,
            Turn = 2,
            TurnOrStun = 3,
            TurnAlways = 4,
            IceWithStun = 5,
            IceWithTurn = 6,
        };

        // The ICE settings. A value of the settings.
        struct Ice
        {
            enum class Variant : int32_t
            {
                Standard = 0,
            };

            Variant variant = Variant::Standard;
            int32_t maxCandidatePairCountPerMediaStream = 512;
            qor::network::ice::default_candidate_merits meritOfTypeOfDefaultCandidate;
        };

        // The settings for peers behind symmetric NATs. A value of the settings.
        struct SymmetricNat
        {
            bool ignore = false;
            // The first octet in the most significant byte.
            uint32_t substituteIpv4 = 0;
            qor::network::ipv6_address substituteIpv6;
        };

        // One TURN server. A value of the settings.
        struct TurnServer
        {
            bool enabled = true;
            qor::network::address address;
            qor::string userName;
            qor::string password;
            qor::string userAgent;
            bool requireResponseMac = false;
        };

        Mode mode = Mode::Disabled;
        Ice ice;
        SymmetricNat symmetricNat;
        bool useIncomingMediaAddressForOutgoingMedia = false;
        qor::array<TurnServer> servers;

        // "!!!" outside the table.
        static qor::array_const_ref<char> modeName(Mode mode) noexcept;
        void swap(NatTraversal& other) noexcept;
        friend bool operator==(const NatTraversal& a, const NatTraversal& b) noexcept;
        // Passwords are written "Not Empty" or "Empty", never themselves.
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
    };

    // The media security of one call direction. A value of the settings.
    struct Srtp
    {
        enum class Mode : int32_t
        {
            Disabled = 0,
            BestEffort = 1,
            Required = 2,
        };

        using Certificate = qor::shared_ptr<const qor::public_key_cryptography::pem::binary_data>;

        // The DTLS-SRTP settings. A value of the settings.
        struct Dtls
        {
            Dtls();

            Mode mode = Mode::Disabled;
            qor::network::tls_settings tlsOptions;
            // The SRTP protection profiles.
            EntryList cipherSuites;
            // Shared by every copy of the record.
            Certificate certificate;
            bool useRtpSavpTransportByDefault = false;

            friend bool operator==(const Dtls& a, const Dtls& b) noexcept;
            void swap(Dtls& other) noexcept;
            // Private-key sections are written "********".
            qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
        };

        // The ZRTP settings. A value of the settings.
        struct Zrtp
        {
            Zrtp();

            Mode mode = Mode::Disabled;
            EntryList keyAgreements;
            EntryList ciphers;
            EntryList authentications;
            EntryList sases;
            bool enablePreShared = false;
            bool zfone092Compatibility = true;
            bool freeswitchCompatibility = false;
            int32_t maxPacketRetransmissionCount = 10;
            int32_t protocolTimeoutInSeconds = 15;

            friend bool operator==(const Zrtp& a, const Zrtp& b) noexcept;
            void swap(Zrtp& other) noexcept;
            qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
        };

        // The SDES settings. A value of the settings.
        struct Sdes
        {
            Sdes();

            Mode mode = Mode::Disabled;
            EntryList cipherSuites;

            friend bool operator==(const Sdes& a, const Sdes& b) noexcept;
            qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
        };

        Dtls dtls;
        Zrtp zrtp;
        Sdes sdes;
        bool ignoreRfc7714Errata4938 = false;

        // "Disabled", "Best Effort", "Required"; "!!!" outside the table.
        static qor::array_const_ref<char> modeName(Mode mode) noexcept;
        friend bool operator==(const Srtp& a, const Srtp& b) noexcept;
        void swap(Srtp& other) noexcept;
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
    };

    // What our SDP carries. A value of the settings.
    struct Sdp
    {
        enum class Substitution : int32_t
        {
            None = 0,
            PrivateIpv4 = 1,
        };

        // One address substitution, by the address family of the remote peer. A value of the settings.
        struct Rule
        {
            Substitution remoteUnknown = Substitution::None;
            Substitution remoteIpv4 = Substitution::None;
            Substitution remoteIpv6 = Substitution::None;

            friend bool operator==(const Rule&, const Rule&) noexcept = default;
            qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
        };

        // The substitutions of our SDP's addresses. A value of the settings.
        struct AddressTransformation
        {
            Rule localIpv4;
            Rule localIpv6{Substitution::PrivateIpv4, Substitution::PrivateIpv4, Substitution::None};
            Rule localDsLite;
            // 172.26.170.170, the first octet in the most significant byte.
            uint32_t privateIpv4 = 0xAC1AAAAA;

            friend bool operator==(const AddressTransformation&, const AddressTransformation&) noexcept = default;
            qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
        };

        AddressTransformation addressTransformation;
        bool includeRtpmapForWellKnownCodecs = false;

        friend bool operator==(const Sdp&, const Sdp&) noexcept = default;
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
    };

    // The settings of the MSRP text and file streams. A value of the settings.
    struct Msrp
    {
        Msrp();

        int32_t maxTextMessageSizeInBytes = 1048576;
        int32_t maxTimeToWaitForMissingChunksInSeconds = 60;
        qor::array<qor::mime::content_type> contentTypes;

        // Content types by type and subtype ignoring ASCII case, and by their parameters.
        friend bool operator==(const Msrp& a, const Msrp& b) noexcept;
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
    };

    // The telephone-event settings. A value of the settings.
    struct DtmfRfc2833
    {
        bool enabled = true;
        bool enforceDurationIn8kHzTimestampUnits = false;
        bool negotiateOnly8kHzClockRate = true;
        int32_t volume = 10;

        friend bool operator==(const DtmfRfc2833&, const DtmfRfc2833&) noexcept = default;
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
    };

    // A range of delays in milliseconds. A value of the settings.
    struct DelayRange
    {
        int32_t min = 40;
        int32_t max = 500;

        friend bool operator==(const DelayRange&, const DelayRange&) noexcept = default;
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
    };

    // The codecs and limits of one network profile. A value of the settings.
    struct PerNetworkType
    {
        Codec::List audioCodecs;
        Codec::List videoCodecs;
        DelayRange audioJitterBuffer;
        DelayRange videoJitterBuffer;
        CodecOptions codecOptions;
        bool honorTheirCodecList = false;

        friend bool operator==(const PerNetworkType& a, const PerNetworkType& b) noexcept;
        void swap(PerNetworkType& other) noexcept;
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
        // The media options only: no codec-specific ones, width and height directly on "Video".
        qor::xml::tree& codecOptionsToLoggingXml(qor::xml::tree& element) const;
        static qor::xml::tree& codecsToLoggingXml(qor::xml::tree& element, const Codec::List& codecs);
    };

    Settings();

    qor::string accountId;
    qor::string cName;
    Profile profile = Profile::Avp;
    uint16_t rtpPortRangeStart = 1025;
    uint16_t rtpPortRangeEnd = 65535;
    int32_t maxTimeToWaitForWorkingNetworkInMilliSeconds = 60000;
    bool enableRtcpMux = false;
    bool enableWmsSemantic = false;
    bool enableLiveOutgoingDataDuringOutgoingEarlySession = false;
    NatTraversal natTraversal;
    Srtp incomingSrtp;
    Srtp outgoingSrtp;
    Sdp sdp;
    Msrp msrp;
    DtmfRfc2833 dtmfRfc2833;
    // Indexed by NetworkType: Wi-Fi, then mobile data.
    PerNetworkType perNetworkType[2];

    PerNetworkType& forNetwork(NetworkType type) noexcept { return perNetworkType[type == NetworkType::ThreeG]; }
    const PerNetworkType& forNetwork(NetworkType type) const noexcept
    {
        return perNetworkType[type == NetworkType::ThreeG];
    }

    friend bool operator==(const Settings& a, const Settings& b) noexcept;
    void swap(Settings& other) noexcept;
    qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
};

namespace Zrtp
{
// The ZRTP key agreements by name. Functions and constants; any thread.
struct KeyAgreement
{
    enum Value : int32_t
    {
        DhP3072 = 1,
        DhP2048 = 2,
        EcdhP256 = 3,
        EcdhP384 = 4,
        EcdhP521 = 5,
    };

    // Ignoring ASCII case; false, with the value untouched, for an unknown name.
    static bool fromString(qor::array_const_ref<char> text, int32_t& out) noexcept;
    // Empty outside the table.
    static qor::array_const_ref<char> toString(int32_t value) noexcept;
};

// The short-authentication-string renderings by name. Functions and constants; any thread.
struct SasType
{
    enum Value : int32_t
    {
        Base32 = 1,
        Base256 = 2,
    };

    static bool fromString(qor::array_const_ref<char> text, int32_t& out) noexcept;
    static qor::array_const_ref<char> toString(int32_t value) noexcept;
};
} // namespace Zrtp
} // namespace Rtp
