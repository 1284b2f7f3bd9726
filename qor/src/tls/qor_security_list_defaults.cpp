/*
 * Turns the protocol layers' default lists into the comma-separated texts of the preference keys.
 * The enabled and disabled texts take the same path: defaultList builds the list anew, then
 * joinAlgorithmNames filters it by enabled_by_default, so without exclusions an entry lands in
 * exactly one of the two. The flag in force plays no part in either text.
 */
#include "tls/qor_security_list_defaults.h"

#include "core/qor_str_utils.h"
#include "tls/qor_rtp_security_defaults.h"

#include <utility>

namespace PreferenceKeys
{
namespace
{
using entry = qor::network::tls_settings::entry;

// Static storage keeps the view that securityListKeys returns valid after the call.
constexpr SecurityListKeys keys[] = {
    {"tlsEnabledCipherSuites", "tlsDisabledCipherSuites", SecurityList::TlsCipherSuites},
    {"tlsEnabledNamedEllipticCurves", "tlsDisabledNamedEllipticCurves", SecurityList::TlsNamedCurves},
    {"sdesEnabledCipherSuites", "sdesDisabledCipherSuites", SecurityList::SdesCipherSuites},
    {"dtlsEnabledCipherSuites", "dtlsDisabledCipherSuites", SecurityList::DtlsCipherSuites},
    {"dtlsEnabledNamedEllipticCurves", "dtlsDisabledNamedEllipticCurves", SecurityList::DtlsNamedCurves},
    {"zrtpEnabledKeyAgreements", "zrtpDisabledKeyAgreements", SecurityList::ZrtpKeyAgreements},
    {"zrtpEnabledAuthentications", "zrtpDisabledAuthentications", SecurityList::ZrtpAuthentications},
    {"zrtpEnabledCiphers", "zrtpDisabledCiphers", SecurityList::ZrtpCiphers},
};

bool selected(const entry& e, AlgorithmSelection selection) noexcept
{
    switch (selection) {
    case AlgorithmSelection::All:
        return true;
    case AlgorithmSelection::SecondFlag:
        return e.second_flag != 0;
    case AlgorithmSelection::EnabledByDefault:
        return e.enabled_by_default != 0;
    case AlgorithmSelection::DisabledByDefault:
        return e.enabled_by_default == 0;
    }
    // Reached only for a value outside the enumerators, which selects nothing.
    return false;
}

qor::array<entry> defaultList(SecurityList list)
{
    switch (list) {
    case SecurityList::TlsCipherSuites:
        return std::move(qor::network::tls_settings().cipher_suites);
    case SecurityList::TlsNamedCurves:
        return std::move(qor::network::tls_settings().named_curves);
    case SecurityList::SdesCipherSuites:
        return Rtp::defaultSdesSuites();
    // These are the SRTP protection profiles, not the suites of the DTLS handshake that
    // defaultDtlsSettings filters.
    case SecurityList::DtlsCipherSuites:
        return Rtp::defaultDtlsSrtpProfiles();
    // The braces give the local settings their own scope, without which the later case labels
    // would jump past its initialization.
    case SecurityList::DtlsNamedCurves: {
        qor::network::tls_settings dtls;
        Rtp::defaultDtlsSettings(dtls);
        return std::move(dtls.named_curves);
    }
    case SecurityList::ZrtpKeyAgreements:
        return Rtp::defaultZrtpKeyAgreements();
    case SecurityList::ZrtpAuthentications:
        return Rtp::defaultZrtpAuthentications();
    case SecurityList::ZrtpCiphers:
        return Rtp::defaultZrtpCiphers();
    }
    return {};
}
} // namespace

qor::array_const_ref<SecurityListKeys> securityListKeys() noexcept
{
    return keys;
}

qor::string joinAlgorithmNames(qor::array_const_ref<entry> list, AlgorithmSelection selection,
                               qor::array_const_ref<qor::string> excluded)
{
    qor::string out;
    bool first = true;
    for (const entry& e : list) {
        if (!selected(e, selection))
            continue;
        bool skip = false;
        // Whole names are compared, so excluding "DH_P3072" does not touch a longer name that
        // contains it.
        for (const qor::string& name : excluded)
            skip = skip || qor::array_const_ref<char>(name) == qor::array_const_ref<char>(e.name);
        if (skip)
            continue;
        // The flag drops only once a name is written, so skipped entries at the front leave no
        // leading comma: with A excluded from A, B, C the text is "B,C".
        if (!first)
            out.append(',', 1);
        out.append(e.name);
        first = false;
    }
    return out;
}

qor::string defaultEnabledNames(SecurityList list)
{
    return joinAlgorithmNames(defaultList(list), AlgorithmSelection::EnabledByDefault, {});
}

// For ZrtpKeyAgreements the entries off by default are ECDH_P521 and DH_P2048; excluding
// "DH_P2048" leaves "ECDH_P521".
qor::string defaultDisabledNames(SecurityList list, qor::array_const_ref<char> excluded)
{
    // The names need a variable of their own, since the join reads them through a view.
    const qor::array<qor::string> names = qor::split(excluded, ",", -1, true);
    return joinAlgorithmNames(defaultList(list), AlgorithmSelection::DisabledByDefault, names);
}

// Only the exact texts match, so "1.3" or an empty text gives the fallback. For "1.1" the result
// 0x0203 has major 3 in its low byte and minor 2 in its high byte.
uint16_t tlsVersionFromText(qor::array_const_ref<char> text, uint16_t fallback) noexcept
{
    if (text == qor::array_const_ref<char>("1.0"))
        return 0x0103;
    if (text == qor::array_const_ref<char>("1.1"))
        return 0x0203;
    if (text == qor::array_const_ref<char>("1.2"))
        return 0x0303;
    return fallback;
}
} // namespace PreferenceKeys
