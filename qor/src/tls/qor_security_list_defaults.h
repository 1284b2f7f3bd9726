// Default values of the security-list preference keys, computed from the protocol layers' own defaults.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>

namespace PreferenceKeys
{
enum class AlgorithmSelection : int32_t
{
    All = 0,
    SecondFlag = 1,
    EnabledByDefault = 2,
    DisabledByDefault = 3,
};

enum class SecurityList : int32_t
{
    TlsCipherSuites,
    TlsNamedCurves,
    SdesCipherSuites,
    DtlsCipherSuites,
    DtlsNamedCurves,
    ZrtpKeyAgreements,
    ZrtpAuthentications,
    ZrtpCiphers,
};

struct SecurityListKeys
{
    const char* enabledKey;
    const char* disabledKey;
    SecurityList list;
};

// The sixteen keys, two per list.
qor::array_const_ref<SecurityListKeys> securityListKeys() noexcept;

// The selected names in list order, without the excluded ones, joined with ",".
qor::string joinAlgorithmNames(qor::array_const_ref<qor::network::tls_settings::entry> list,
                               AlgorithmSelection selection, qor::array_const_ref<qor::string> excluded);
// The names enabled by default.
qor::string defaultEnabledNames(SecurityList list);
// The names not enabled by default, without those of the comma-separated `excluded` text.
qor::string defaultDisabledNames(SecurityList list, qor::array_const_ref<char> excluded);

// "1.0", "1.1" and "1.2" as the wire bytes 3 and 1, 2 or 3 (the first in the low half); else the default.
uint16_t tlsVersionFromText(qor::array_const_ref<char> text, uint16_t fallback) noexcept;
} // namespace PreferenceKeys
