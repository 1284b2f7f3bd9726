// Fuzzes the SDP reader and writer: parse, write, parse, write must give the same text twice and two equal
// descriptions, and the attribute value readers must take any value.
#include "qor_fuzz_support.h"

#include "protocols/qor_sdp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
namespace sdp = qor::sdp;
using text = qor::array_const_ref<char>;

// Shows both written texts before stopping, so that a crash file explains itself.
void check_same(text once, text twice)
{
    if (once == twice)
        return;
    std::fprintf(stderr, "written once:\n%.*s\nwritten twice:\n%.*s\n", int(once.size()), once.data(),
                 int(twice.size()), twice.data());
    std::abort();
}

bool is_token_or_empty(const qor::string& value)
{
    return value.empty() || qor::mime::is_token(value);
}

// Values outside their grammar that writing turns into others, so that the second reading differs: a
// disposition type that is no token formats to nothing, its line is written empty once and then dropped; a
// quote or blank in the size, type or parameter names of a file selector opens or ends an item on reading;
// a ":" in a lifetime without MKI makes it read as an MKI, and a "|" in an MKI without lifetime makes part
// of it read as a lifetime.
bool outside_the_grammar(const sdp::session_description& d)
{
    for (const auto& media : d.media) {
        const sdp::media_attributes& a = media->attributes;
        if (!is_token_or_empty(a.msrp.file.disposition.type))
            return true;
        const sdp::file_selector& selector = a.msrp.file.selector;
        if (!is_token_or_empty(selector.size) || !is_token_or_empty(selector.type) ||
            !is_token_or_empty(selector.subtype))
            return true;
        for (const auto& parameter : selector.parameters)
            if (!qor::mime::is_token(parameter.key))
                return true;
        for (const auto& crypto : a.crypto) {
            for (const auto* keys : {&crypto->key_params, &crypto->session_params.fec_key})
                for (const sdp::key_param& key : *keys)
                    if (key.lifetime.find(':') != qor::npos || key.mki_value.find('|') != qor::npos ||
                        key.mki_length.find('|') != qor::npos)
                        return true;
        }
    }
    return false;
}

void round_trip(text input)
{
    sdp::session_description first;
    if (!sdp::parse(first, input))
        return;
    if (outside_the_grammar(first))
        return;
    const qor::string once = first.to_string();
    sdp::session_description second;
    QOR_FUZZ_CHECK(sdp::parse(second, once));
    const qor::string twice = second.to_string();
    sdp::session_description third;
    QOR_FUZZ_CHECK(sdp::parse(third, twice));
    check_same(once, twice);
    QOR_FUZZ_CHECK(second == third);
    const sdp::session_description copy(third);
    QOR_FUZZ_CHECK(copy == third);
}

// The readers and writers of the attribute values on the raw value.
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
    if (selector.parse(value))
        selector.to_string();
    sdp::file_date date;
    if (date.parse(value))
        date.to_string();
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
    const text input = qor_fuzz::as_text(data, size);
    round_trip(input);
    read_values(input);
    return 0;
}
