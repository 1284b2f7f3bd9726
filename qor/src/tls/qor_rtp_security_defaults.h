// The media layer's default security lists (SDES suites, DTLS-SRTP profiles and curves, ZRTP algorithms).
#pragma once

#include "core/qor_array.h"
#include "tls/qor_tls_settings.h"

namespace Rtp
{
using SecurityList = qor::array<qor::network::tls_settings::entry>;

// The DTLS settings: the TLS defaults' curve list; the DTLS suite list is the media layer's own.
void defaultDtlsSettings(qor::network::tls_settings& out);
// The SRTP suites 1 to 8; only the first two are on by default.
SecurityList defaultSdesSuites();
// The SRTP suites 8, 7, 1 and 2.
SecurityList defaultDtlsSrtpProfiles();
SecurityList defaultZrtpKeyAgreements();
SecurityList defaultZrtpAuthentications();
// The ZRTP ciphers 3, 2 and 1.
SecurityList defaultZrtpCiphers();
} // namespace Rtp
