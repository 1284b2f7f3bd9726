// The media layer's default security lists (SDES suites, DTLS-SRTP profiles and curves, ZRTP algorithms).
#pragma once

#include "core/qor_array.h"
#include "tls/qor_tls_settings.h"

namespace Rtp
{
using SecurityList = qor::array<qor::network::tls_settings::entry>;

// The TLS defaults for DTLS: TLS 1.1 to 1.2 in force, the suites of the table without RC4 (order and flags
// kept), the curves and moduli unchanged.
void defaultDtlsSettings(qor::network::tls_settings& out);
// The SRTP suites 1 to 8; only the first two are on by default.
SecurityList defaultSdesSuites();
// The SRTP suites 8, 7, 1 and 2.
SecurityList defaultDtlsSrtpProfiles();
SecurityList defaultZrtpKeyAgreements();
SecurityList defaultZrtpAuthentications();
// Base256, then Base32.
SecurityList defaultZrtpSasTypes();
// The ZRTP ciphers 3, 2 and 1.
SecurityList defaultZrtpCiphers();
} // namespace Rtp
