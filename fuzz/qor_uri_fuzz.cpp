// Fuzzes the URI splitter, its strict reading, writer, resolution and percent-coding. The input up to its first
// line feed is a reference, the rest a base. The parts of a split text, written and split again, are the same
// parts, apart from what the writer documents it leaves out: user, password and port without a host, and a
// password without a user.
#include "qor_fuzz_support.h"

#include "text/qor_uri.h"

#include <cstdint>

namespace
{
using qor::string;
using qor::uri;
using view = qor::array_const_ref<char>;

bool same_parts(const uri::parts& a, const uri::parts& b)
{
    return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

bool inside(view part, view text)
{
    return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

// What the writer keeps of the parts.
uri::parts writable(uri::parts p)
{
    if (p.host.empty())
        p.user = p.password = p.port = view();
    if (p.user.empty())
        p.password = view();
    return p;
}

uri::parts split_text(view text)
{
    uri::parts p;
    QOR_FUZZ_CHECK(uri::split(p, text));
    return p;
}

void check_split(view text)
{
    const uri::parts p = split_text(text);
    for (view part : {p.scheme, p.user, p.password, p.host, p.port, p.path, p.query, p.fragment})
        QOR_FUZZ_CHECK(inside(part, text));

    string written;
    uri::append_text(written, p);
    const uri::parts kept = writable(p);
    QOR_FUZZ_CHECK(same_parts(split_text(written), kept));

    uri parsed;
    parsed.assign_text(text);
    QOR_FUZZ_CHECK(same_parts(parsed.get_parts(), p));
    // The strict reading takes the same parts of a reference and leaves the value alone for any other text.
    uri strict;
    strict.assign_text("x://kept");
    const bool valid = strict.try_parse(text);
    QOR_FUZZ_CHECK(valid == uri::is_reference(text));
    QOR_FUZZ_CHECK(valid ? same_parts(strict.get_parts(), p) : strict.host == view("kept"));

    // The log form masks secrets but names the same resource.
    string logged;
    uri::append_text_for_log(logged, p);
    const uri::parts logged_parts = split_text(logged);
    QOR_FUZZ_CHECK(logged_parts.scheme == kept.scheme && logged_parts.host == kept.host &&
                   logged_parts.port == kept.port && logged_parts.path == kept.path);
    if (!kept.password.empty())
        QOR_FUZZ_CHECK(logged_parts.password == view("********"));
}

void check_resolution(view reference, view base)
{
    string resolved(reference);
    QOR_FUZZ_CHECK(uri::resolve_text(resolved, base));
    const uri::parts ref = split_text(reference);
    const uri::parts result = split_text(resolved);
    if (!ref.scheme.empty()) {
        // An absolute reference stands for itself.
        string written;
        uri::append_text(written, ref);
        QOR_FUZZ_CHECK(resolved == written);
    } else {
        QOR_FUZZ_CHECK(result.scheme == split_text(base).scheme);
    }

    // A base that views the value being resolved gives what a copy of it gives.
    uri self;
    self.try_parse(reference);
    uri copy;
    copy.try_parse(reference);
    const uri base_copy = copy;
    self.resolve(self.get_parts());
    copy.resolve(base_copy.get_parts());
    QOR_FUZZ_CHECK(same_parts(self.get_parts(), copy.get_parts()));
}

void check_coding(view text, bool space_as_plus)
{
    uri::encoding_options options;
    options.space_as_plus = space_as_plus;
    string encoded;
    uri::append_encoded(encoded, text, options);
    string decoded;
    uri::append_decoded(decoded, encoded, options);
    QOR_FUZZ_CHECK(decoded == text);
    string once;
    uri::append_decoded(once, text, options);
    QOR_FUZZ_CHECK(once.size() <= text.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return -1;
    qor_fuzz::input_cursor input(data, size);
    const view reference = input.take_until('\n', size);
    const view base = input.rest_text();
    check_split(reference);
    check_split(base);
    check_resolution(reference, base);
    check_coding(reference, false);
    check_coding(reference, true);
    return 0;
}
