// Fuzzes the SDP reader and writer: parse, write, parse, write must give the same text twice and two equal
// descriptions, and the attribute value readers must take any value.
#include "protocols/qor_sdp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
namespace sdp = qor::sdp;
using text = qor::array_const_ref<char>;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A disposition type that is no token formats to nothing: its line is written empty once and then dropped.
bool writes_a_disposition_that_is_no_token(const sdp::session_description& d)
{
    for (const auto& media : d.media) {
        const qor::string& type = media->attributes.msrp.file.disposition.type;
        if (!type.empty() && !qor::mime::is_token(type))
            return true;
    }
    return false;
}

void round_trip(text input)
{
    sdp::session_description first;
    if (!sdp::parse(first, input))
        return;
    if (writes_a_disposition_that_is_no_token(first))
        return;
    const qor::string once = first.to_string();
    sdp::session_description second;
    check(sdp::parse(second, once));
    const qor::string twice = second.to_string();
    sdp::session_description third;
    check(sdp::parse(third, twice));
    check(text(once) == text(twice));
    check(second == third);
    const sdp::session_description copy(third);
    check(copy == third);
}

// The readers on the raw value; a failed read leaves its target as it was.
void read_values(text value)
{
    sdp::candidate candidate;
    candidate.parse(value);
    sdp::crypto crypto;
    if (crypto.parse(value)) {
        qor::string out;
        crypto.append_key_params(out);
        crypto.append_session_params(out);
    }
    sdp::fingerprint fingerprint;
    if (fingerprint.parse(value)) {
        qor::string out;
        fingerprint.append_to(out);
        fingerprint.hash_kind();
    }
    sdp::file_selector selector;
    if (selector.parse(value)) {
        sdp::file_selector again;
        check(again.parse(selector.to_string()));
    }
    sdp::file_date date;
    if (date.parse(value))
        check(sdp::file_date().parse(date.to_string()));
    qor::string quoted;
    sdp::append_quoted_encoded(quoted, value);
    qor::string unquoted;
    sdp::append_unquoted_decoded(unquoted, quoted);
    sdp::direction_kind direction;
    sdp::parse_direction(direction, value);
    sdp::setup_kind setup;
    sdp::parse_setup(setup, value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const text input(reinterpret_cast<const char*>(data), int32_t(size));
    round_trip(input);
    read_values(input);
    return 0;
}
