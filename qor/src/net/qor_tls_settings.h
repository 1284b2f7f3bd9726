// The default TLS settings' suite and curve lists, by name in preference order, each with its flags.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"

namespace qor::network
{
// For now only the lists that the security-list settings read; the TLS engine grows the rest.
struct tls_settings
{
    struct entry
    {
        string name;
        unsigned char enabled_by_default = 0;
        unsigned char second_flag = 0;
    };

    // The default lists.
    tls_settings();

    array<entry> cipher_suites;
    array<entry> named_curves;
};
} // namespace qor::network
