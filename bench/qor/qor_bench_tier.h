// The processor tier of the crypto rows: the text their labels carry, with OpenSSL and NSS capped alike at start.
#pragma once

#include <string>

namespace qor_bench
{
// "tier avx2-vaes", and whether OpenSSL and NSS were capped to the same extensions.
std::string tier_text();
} // namespace qor_bench
