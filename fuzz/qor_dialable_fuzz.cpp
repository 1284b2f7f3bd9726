// Fuzzes what the user names to call: the dialable-address reader is idempotent, its URI names the same
// user part, and the dial-string filter keeps dial characters only.
#include "qor_fuzz_support.h"

#include "text/qor_dial_string.h"
#include "text/qor_dialable_address.h"

#include <cstdint>

namespace
{
using qor::dialable_address;
using qor::string;
using view = qor::array_const_ref<char>;

bool dial_characters_only(view text)
{
    for (char c : text)
        if (!qor::dial_string::is_dial_character(c))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return -1;
    const view text = qor_fuzz::as_text(data, size);

    const string filtered = qor::dial_string::filter(text);
    QOR_FUZZ_CHECK(dial_characters_only(filtered) && filtered.size() <= text.size());
    QOR_FUZZ_CHECK(qor::dial_string::filter(filtered) == filtered);

    const dialable_address read = dialable_address::parse(text);
    if (read.kind() == dialable_address::empty) {
        QOR_FUZZ_CHECK(read.text().empty());
        return 0;
    }
    QOR_FUZZ_CHECK(!read.text().empty());
    if (read.kind() == dialable_address::number) {
        QOR_FUZZ_CHECK(dial_characters_only(read.text()));
        QOR_FUZZ_CHECK(read.scheme().empty() && read.host_part().empty() && read.user_part() == read.text());
    }

    // Reading its own text gives the same address.
    const dialable_address again = dialable_address::parse(read.text());
    QOR_FUZZ_CHECK(again.kind() == read.kind() && again.text() == read.text());
    QOR_FUZZ_CHECK(read.is_same_as(again) && again.is_same_as(read));

    // The URI, read as an address, keeps the user part; without a host it gains the default one.
    const string uri = read.to_uri("sip", "example.com");
    const dialable_address as_uri = dialable_address::parse(uri);
    QOR_FUZZ_CHECK(as_uri.kind() == dialable_address::address);
    QOR_FUZZ_CHECK(as_uri.user_part() == read.user_part());
    if (read.host_part().empty())
        QOR_FUZZ_CHECK(as_uri.host_part() == view("example.com"));
    else
        QOR_FUZZ_CHECK(as_uri.host_part() == read.host_part());
    QOR_FUZZ_CHECK(read.is_same_as(as_uri) || !read.host_part().empty());
    return 0;
}
