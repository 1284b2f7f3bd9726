#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "core/qor_integer_text.h"
#include "core/qor_str_utils.h"
#include "rtp/Rtp_Settings.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <algorithm>
#include <vector>

namespace Registrator
{
namespace
{
using Entry = qor::network::tls_settings::entry;
using Mode = Rtp::Settings::Srtp::Mode;
using Pieces = qor::array<qor::array_const_ref<char>>;

Pieces pieces(qor::array_const_ref<char> text)
{
    Pieces out;
    qor::str::split_to_refs(text, out, ",", -1, false);
    return out;
}

bool contains(const Pieces& names, qor::array_const_ref<char> name) noexcept
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<Rtp::Codec::Description> findIn(const Rtp::Codec::List& sorted, qor::array_const_ref<char> identifier)
{
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), identifier,
                                     [](const Rtp::Codec::Description& codec, qor::array_const_ref<char> key) {
                                         return qor::array_const_ref<char>::compare(codec.identifier, key) < 0;
                                     });
    if (at == sorted.end() || qor::array_const_ref<char>(at->identifier) != identifier)
        return std::nullopt;
    return *at;
}

Rtp::Codec::List matchOrder(const Rtp::Codec::List& sorted, qor::array_const_ref<char> order)
{
    Rtp::Codec::List out;
    for (qor::array_const_ref<char> piece : pieces(order))
        if (std::optional<Rtp::Codec::Description> codec = findIn(sorted, piece))
            out.push_back(std::move(*codec));
    return out;
}

Mode securityMode(qor::array_const_ref<char> text) noexcept
{
    return text == "enabled" ? Mode::BestEffort : text == "required" ? Mode::Required : Mode::Disabled;
}

// "1.0", "1.1" and "1.2" as TLS-style pairs; anything else keeps the default.
qor::network::tls_version dtlsVersion(qor::array_const_ref<char> text, qor::network::tls_version fallback) noexcept
{
    if (text == "1.0")
        return {3, 1};
    if (text == "1.1")
        return {3, 2};
    if (text == "1.2")
        return {3, 3};
    return fallback;
}

struct ZrtpName
{
    const char* name;
    bool ecc;
};

// The fixed algorithm lists of the three named security levels.
struct ZrtpLevel
{
    std::initializer_list<ZrtpName> keyAgreements;
    std::initializer_list<ZrtpName> authentications;
    std::initializer_list<ZrtpName> ciphers;
};

const ZrtpLevel zrtpLevels[] = {
    {{{"DH_P2048", false}, {"ECDH_P256", true}, {"DH_P3072", false}, {"ECDH_P384", true}},
     {{"HMAC_SHA1_32", false}, {"HMAC_SHA1_80", false}},
     {{"AES_256_CM", false}, {"AES_192_CM", false}, {"AES_128_CM", false}}},
    {{{"ECDH_P256", true}, {"DH_P3072", false}, {"ECDH_P384", true}},
     {{"HMAC_SHA1_32", false}, {"HMAC_SHA1_80", false}},
     {{"AES_256_CM", false}, {"AES_192_CM", false}, {"AES_128_CM", false}}},
    {{{"ECDH_P384", true}, {"DH_P3072", false}}, {{"HMAC_SHA1_80", false}}, {{"AES_256_CM", false}}},
};

Account::NamedEntryList enabledEntries(std::initializer_list<ZrtpName> names, bool withEcc)
{
    Account::NamedEntryList out;
    for (const ZrtpName& name : names)
        if (withEcc || !name.ecc)
            out.push_back(Entry{name.name, 1, 1});
    return out;
}

void setPerNetwork(Rtp::Settings::PerNetworkType& out, const Account::MediaProfile& profile)
{
    out.audioCodecs = Account::audioCodecList(profile.codecOrder);
    out.videoCodecs = Account::parseCodecList(profile.videoCodecOrder);
}

void setVideo(Rtp::CodecOptions& options, const Account::MediaProfile& profile)
{
    static constexpr int32_t sizes[][2] = {{128, 96},  {176, 144},  {352, 288},   {640, 480},
                                           {704, 576}, {1280, 720}, {1408, 1152}, {1920, 1080}};
    options.videoBitRateMin = int32_t(std::min<int64_t>(int64_t(profile.videoMinKbps) * 1000, INT32_MAX));
    options.videoBitRateMax = int32_t(std::min<int64_t>(int64_t(profile.videoMaxKbps) * 1000, INT32_MAX));
    const bool known = profile.videoDims >= 1 && profile.videoDims <= 8;
    options.videoWidth = known ? sizes[profile.videoDims - 1][0] : 0;
    options.videoHeight = known ? sizes[profile.videoDims - 1][1] : 0;
    options.videoFramesPerSecond = profile.videoFps;
}

void setCodecOptions(Rtp::CodecOptions& options, const Account::MediaProfile& profile)
{
    const Account::OpusOptions& opus = profile.opus;
    options.opus = Rtp::CodecOptions::Opus(opus.samplingRate, opus.complexitySet, opus.complexity, opus.bitRateSet,
                                           opus.bitRate, opus.forwardErrorCorrection, opus.expectedPacketLoss,
                                           opus.discontinuousTransmission, opus.variableBitRate);
    options.g722Implementation = Rtp::G722Implementation(profile.g722.implementation);
    options.g722ShiftValue = profile.g722.shiftValue;
    options.codec2Mode = Rtp::Codec2Mode(profile.codec2Mode);
}
} // namespace

Rtp::Codec::List Account::supportedAudioCodecs()
{
    return Siphone::SupportedCodecs::audio();
}

Rtp::Codec::List Account::supportedVideoCodecs()
{
    return Siphone::SupportedCodecs::video();
}

std::optional<Rtp::Codec::Description> Account::findAudioCodec(qor::array_const_ref<char> identifier)
{
    return findIn(supportedAudioCodecs(), identifier);
}

std::optional<Rtp::Codec::Description> Account::findVideoCodec(qor::array_const_ref<char> identifier)
{
    return findIn(supportedVideoCodecs(), identifier);
}

Rtp::Codec::List Account::audioCodecList(qor::array_const_ref<char> order)
{
    Rtp::Codec::List supported = supportedAudioCodecs();
    return order.empty() ? supported : matchOrder(supported, order);
}

Rtp::Codec::List Account::parseCodecList(qor::array_const_ref<char> order)
{
    return order.empty() ? Rtp::Codec::List() : matchOrder(supportedVideoCodecs(), order);
}

int32_t Account::profileIndex(Rtp::NetworkType type) noexcept
{
    return type == Rtp::NetworkType::ThreeG ? 1 : 0;
}

void Account::readOpusOptions(qor::array_const_ref<char> prefix, OpusOptions& options) const
{
    qor::string key;
    const auto option = [&](qor::array_const_ref<char> name) -> const qor::xml::tree* {
        key = prefix;
        key.append(name);
        const int32_t index = element.children.find_next(key, -1);
        return index < 0 ? nullptr : &element.children[index];
    };
    if (const qor::xml::tree* preset = option("class")) {
        const qor::stable_string& name = preset->text;
        const int32_t rate = name == "nb" ? 8000 : name == "wb" ? 16000 : name == "fb" ? 48000 : 0;
        if (rate != 0) {
            const int32_t bitRate = rate == 8000 ? 15500 : rate == 16000 ? 24000 : 64000;
            options = OpusOptions{rate, 0, bitRate, 5, false, true, true, true, true};
            return;
        }
    }
    if (const qor::xml::tree* bandwidth = option("bandwidth"))
        options.samplingRate = bandwidth->text == "nb" ? 8000 : bandwidth->text == "fb" ? 48000 : 16000;
    if (const qor::xml::tree* complexity = option("complexity")) {
        options.complexitySet = !complexity->text.empty();
        if (options.complexitySet && !qor::parse_int32(options.complexity, complexity->text))
            options.complexity = 0;
    }
    if (const qor::xml::tree* bitRate = option("bitrate")) {
        options.bitRateSet = !bitRate->text.empty();
        if (options.bitRateSet)
            qor::parse_int32(options.bitRate, bitRate->text);
    }
    if (const qor::xml::tree* fec = option("fec"))
        options.forwardErrorCorrection = fec->text == "1";
    if (const qor::xml::tree* vbr = option("vbr"))
        options.variableBitRate = vbr->text != "0";
    if (const qor::xml::tree* dtx = option("dtx"))
        options.discontinuousTransmission = dtx->text == "1";
    if (const qor::xml::tree* loss = option("expectedPacketLoss"))
        qor::parse_int32(options.expectedPacketLoss, loss->text);
}

void Account::readG722Options(qor::array_const_ref<char> prefix, G722Options& options) const
{
    static constexpr const char* implementations[] = {"ReferenceModernized", "Reference", "Original"};
    qor::string key = prefix;
    key.append("implementation");
    if (int32_t index = element.children.find_next(key, -1); index >= 0)
        for (int32_t i = 0; i < 3; ++i)
            if (qor::array_const_ref<char>::equals_nocase(element.children[index].text, implementations[i]))
                options.implementation = i;
    key = prefix;
    key.append("shiftValue");
    if (int32_t index = element.children.find_next(key, -1); index >= 0)
        qor::parse_int32(options.shiftValue, element.children[index].text);
}

void Account::applyListPreferences(qor::array_const_ref<char> enabled, qor::array_const_ref<char> disabled,
                                   NamedEntryList& entries)
{
    const Pieces enabledNames = pieces(enabled);
    const Pieces disabledNames = pieces(disabled);
    for (Entry& entry : entries)
        entry.second_flag = contains(disabledNames, entry.name) ? 0 : entry.enabled_by_default;
    NamedEntryList ordered;
    std::vector<bool> taken(size_t(entries.size()), false);
    for (qor::array_const_ref<char> name : enabledNames)
        for (int32_t i = 0; i < entries.size(); ++i)
            if (!taken[size_t(i)] && qor::array_const_ref<char>(entries[i].name) == name) {
                taken[size_t(i)] = true;
                ordered.push_back(entries[i]);
                ordered.back().second_flag = 1;
                break;
            }
    for (int32_t i = 0; i < entries.size(); ++i)
        if (!taken[size_t(i)])
            ordered.push_back(entries[i]);
    entries = std::move(ordered);
}

void Account::fillRtpSettings(Rtp::Settings& settings)
{
    fillRtpBasics(settings);
    fillRtpNetworkTypes(settings);
    fillSrtpModes(settings);
    fillSrtpSuites(settings);
    fillZrtpAlgorithms(settings);
    fillRtpCodecsAndSdp(settings);
}

void Account::fillRtpBasics(Rtp::Settings& settings) const
{
    settings.accountId = id;
    settings.cName = id;
    settings.rtpPortRangeStart = rtpPortRangeStart;
    settings.rtpPortRangeEnd = rtpPortRangeEnd;
    settings.enableWmsSemantic = enableWmsSemantic;
    settings.enableRtcpMux = enableRtcpMux;
    settings.maxTimeToWaitForWorkingNetworkInMilliSeconds = maxTimeToWaitForWorkingNetworkInMilliseconds;

    Rtp::Settings::DtmfRfc2833& dtmf = settings.dtmfRfc2833;
    const qor::array_const_ref<char> rfc2833 = "rfc2833";
    dtmf.enabled = std::search(dtmfOrder.data(), dtmfOrder.data() + dtmfOrder.size(), rfc2833.data(),
                               rfc2833.data() + rfc2833.size()) != dtmfOrder.data() + dtmfOrder.size();
    dtmf.enforceDurationIn8kHzTimestampUnits = rfc2833EnforceDurationIn8KHzTimestampUnits;
    dtmf.negotiateOnly8kHzClockRate = rfc2833NegotiateOnly8kHzClockRate;
    dtmf.volume = rfc2833Volume;
}

void Account::fillRtpNetworkTypes(Rtp::Settings& settings)
{
    MediaProfile* const profiles[2] = {&wifi, &cellular};
    for (int32_t i = 0; i < 2; ++i)
        setPerNetwork(settings.perNetworkType[i], *profiles[i]);
    fillNatTraversal(settings);
    for (int32_t i = 0; i < 2; ++i)
        settings.perNetworkType[i].honorTheirCodecList = profiles[i]->honorTheirCodecList;

    int32_t fragmentation = 0;
    if (const PreferenceKeys::BasicKey* key = mKeys->findKey("audioPacketFragmentation");
        key && qor::parse_int32(fragmentation, key->getString()) && fragmentation > 0)
        for (MediaProfile* profile : profiles) {
            profile->forcePtime = true;
            profile->ptime = fragmentation;
        }
    for (int32_t i = 0; i < 2; ++i) {
        Rtp::Settings::PerNetworkType& out = settings.perNetworkType[i];
        out.codecOptions.packetTime = profiles[i]->ptime;
        out.codecOptions.enforceOurPacketTime = profiles[i]->forcePtime;
        out.audioJitterBuffer = Rtp::Settings::DelayRange{profiles[i]->jbMinDelay, profiles[i]->jbMaxDelay};
    }
}

void Account::fillSrtpModes(Rtp::Settings& settings) const
{
    const bool sdesAllowed = transportCarriesSdesKeys();
    const auto fill = [sdesAllowed](Rtp::Settings::Srtp& srtp, const qor::string& sdes, const qor::string& dtls,
                                    const qor::string& zrtp) {
        srtp.sdes.mode = sdesAllowed ? securityMode(sdes) : Mode::Disabled;
        srtp.zrtp.mode = securityMode(zrtp);
        srtp.dtls.mode = securityMode(dtls);
        // Required SDES that this transport refuses hands its demand to DTLS-SRTP, else to ZRTP, so that plain
        // media is never offered nor accepted; with neither, `encryptionUnavailable` stops the calls.
        if (!sdesAllowed && securityMode(sdes) == Mode::Required && srtp.dtls.mode != Mode::Required &&
            srtp.zrtp.mode != Mode::Required) {
            if (srtp.dtls.mode == Mode::BestEffort)
                srtp.dtls.mode = Mode::Required;
            else if (srtp.zrtp.mode == Mode::BestEffort)
                srtp.zrtp.mode = Mode::Required;
        }
    };
    fill(settings.incomingSrtp, sdesIncoming, dtlsIncoming, zrtpIncoming);
    fill(settings.outgoingSrtp, sdesOutgoing, dtlsOutgoing, zrtpOutgoing);
    for (Rtp::Settings::Srtp* srtp : {&settings.incomingSrtp, &settings.outgoingSrtp}) {
        srtp->dtls.useRtpSavpTransportByDefault = dtlsUseRtpSavpTransportByDefault;
        srtp->ignoreRfc7714Errata4938 = ignoreRfc7714Errata4938;
        srtp->zrtp.maxPacketRetransmissionCount = global.zrtpMaxRetransmissionCount;
        srtp->zrtp.protocolTimeoutInSeconds = global.zrtpProtocolTimeout;
        srtp->zrtp.enablePreShared = global.keyAgreementEnablePreShared;
    }
}

bool Account::transportCarriesSdesKeys() const noexcept
{
    const qor::string& transportText = effectiveTransport();
    return transportText == "tls" || transportText == "tls+sip:";
}

bool Account::encryptionUnavailable(bool outgoing) const noexcept
{
    return securityMode(outgoing ? sdesOutgoing : sdesIncoming) == Mode::Required && !transportCarriesSdesKeys() &&
           securityMode(outgoing ? dtlsOutgoing : dtlsIncoming) == Mode::Disabled &&
           securityMode(outgoing ? zrtpOutgoing : zrtpIncoming) == Mode::Disabled;
}

void Account::fillSrtpSuites(Rtp::Settings& settings) const
{
    Rtp::Settings::Srtp& in = settings.incomingSrtp;
    Rtp::Settings::Srtp& out = settings.outgoingSrtp;
    applyListPreferences(global.sdesEnabledCipherSuites, global.sdesDisabledCipherSuites, in.sdes.cipherSuites);
    out.sdes.cipherSuites = in.sdes.cipherSuites;
    applyListPreferences(global.dtlsEnabledCipherSuites, global.dtlsDisabledCipherSuites, in.dtls.cipherSuites);
    out.dtls.cipherSuites = in.dtls.cipherSuites;
    qor::network::tls_settings& tls = in.dtls.tlsOptions;
    applyListPreferences(global.dtlsEnabledNamedEllipticCurves, global.dtlsDisabledNamedEllipticCurves,
                         tls.named_curves);
    tls.min_version = tls.min_version_copy = dtlsVersion(global.minDtlsVersion, {3, 1});
    tls.max_version = tls.max_version_copy = dtlsVersion(global.maxDtlsVersion, {3, 3});
    // A snapshot without the keys reads 0, which must not lower the floor below the layer's own.
    if (global.minRsaKeySize > 0)
        tls.min_rsa_modulus_bits = tls.min_rsa_modulus_bits_copy = global.minRsaKeySize;
    if (global.minDhKeySize > 0)
        tls.min_dh_modulus_bits = tls.min_dh_modulus_bits_copy = global.minDhKeySize;
    out.dtls.tlsOptions = tls;
}

void Account::fillZrtpAlgorithms(Rtp::Settings& settings) const
{
    Rtp::Settings::Srtp& in = settings.incomingSrtp;
    Rtp::Settings::Srtp& out = settings.outgoingSrtp;
    Rtp::Settings::Srtp::Zrtp& zrtp = in.zrtp;
    if (global.zrtpSecurityLevel >= 0 && global.zrtpSecurityLevel <= 2) {
        const ZrtpLevel& level = zrtpLevels[global.zrtpSecurityLevel];
        zrtp.keyAgreements = enabledEntries(level.keyAgreements, global.keyAgreementEnableEcc);
        zrtp.authentications = enabledEntries(level.authentications, true);
        zrtp.ciphers = enabledEntries(level.ciphers, true);
    } else {
        applyListPreferences(global.zrtpEnabledKeyAgreements, global.zrtpDisabledKeyAgreements, zrtp.keyAgreements);
        applyListPreferences(global.zrtpEnabledAuthentications, global.zrtpDisabledAuthentications,
                             zrtp.authentications);
        applyListPreferences(global.zrtpEnabledCiphers, global.zrtpDisabledCiphers, zrtp.ciphers);
    }
    zrtp.sases.clear();
    if (global.preferBase256Sas)
        zrtp.sases.push_back(Entry{"Base256", 1, 1});
    zrtp.sases.push_back(Entry{"Base32", 1, 1});
    out.zrtp.keyAgreements = zrtp.keyAgreements;
    out.zrtp.authentications = zrtp.authentications;
    out.zrtp.ciphers = zrtp.ciphers;
    out.zrtp.sases = zrtp.sases;
    in.zrtp.freeswitchCompatibility = out.zrtp.freeswitchCompatibility = freeswitchZrtpCompatibility;
}

void Account::fillRtpCodecsAndSdp(Rtp::Settings& settings) const
{
    const MediaProfile* const profiles[2] = {&wifi, &cellular};
    for (int32_t i = 0; i < 2; ++i)
        setVideo(settings.perNetworkType[i].codecOptions, *profiles[i]);
    settings.sdp.includeRtpmapForWellKnownCodecs = includeRtpmapForWellKnownCodecs;

    // Only an IPv4 address substitutes: without one (an empty or absent key, a host name) our SDP keeps the local
    // address, which is where the far end's media must arrive.
    Rtp::Settings::Sdp::AddressTransformation& substitution = settings.sdp.addressTransformation;
    if (addressSubstituteIpv4.ipv4 != 0) {
        constexpr Rtp::Settings::Sdp::Substitution on = Rtp::Settings::Sdp::Substitution::PrivateIpv4;
        substitution.localIpv4 = Rtp::Settings::Sdp::Rule{on, on, on};
        substitution.privateIpv4 = addressSubstituteIpv4.ipv4;
    } else {
        substitution.localIpv4 = Rtp::Settings::Sdp::Rule();
    }

    for (int32_t i = 0; i < 2; ++i)
        setCodecOptions(settings.perNetworkType[i].codecOptions, *profiles[i]);
    settings.profile = useAvpf ? Rtp::Settings::Profile::Avpf : Rtp::Settings::Profile::Avp;
    settings.enableLiveOutgoingDataDuringOutgoingEarlySession = allowLiveOutgoingDataDuringOutgoingEarlySession;
}
} // namespace Registrator
