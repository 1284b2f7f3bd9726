// Fuzzes the Content-Type and Content-Disposition readers and their writers: a failed read keeps the value,
// and a value that was read, written and read again is the same value, but for the parameters that the
// writer documents it drops (a name that is no token, a value holding CR, LF or NUL; their ";" stays).
#include "qor_fuzz_support.h"

#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace
{
namespace mime = qor::mime;
using qor::string;
using view = qor::array_const_ref<char>;

bool writable(const mime::parameter_list::entry& parameter)
{
    for (char c : view(parameter.value))
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return mime::is_token(parameter.key);
}

// The parameters the writer keeps, in order, with the same names and values.
bool same_written_parameters(const mime::parameter_list& read, const mime::parameter_list& reread)
{
    int32_t next = 0;
    for (const mime::parameter_list::entry& parameter : read) {
        if (!writable(parameter))
            continue;
        if (next == reread.size())
            return false;
        const mime::parameter_list::entry& other = reread.at(next++);
        if (view(other.key) != view(parameter.key) || view(other.value) != view(parameter.value))
            return false;
    }
    return next == reread.size();
}

template <typename Value>
void check_reader(view text, Value& sample)
{
    Value read = sample;
    const bool parsed = read.parse(text);
    if (!parsed) {
        string before;
        string after;
        sample.format(before);
        read.format(after);
        QOR_FUZZ_CHECK(before == after);
        return;
    }
    string written;
    read.format(written);
    Value again;
    QOR_FUZZ_CHECK(again.parse(written));
    QOR_FUZZ_CHECK(view(again.type) == view(read.type));
    QOR_FUZZ_CHECK(same_written_parameters(read.parameters, again.parameters));
    // A dropped parameter leaves its ";" in the first text, which the reader skips: the second and third
    // texts are the same.
    string rewritten;
    again.format(rewritten);
    Value third;
    QOR_FUZZ_CHECK(third.parse(rewritten));
    string third_text;
    QOR_FUZZ_CHECK(third.format(third_text) == rewritten);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return -1;
    const view text = qor_fuzz::as_text(data, size);

    mime::content_type type;
    QOR_FUZZ_CHECK(type.parse("text/plain; charset=\"utf-8\"; format=flowed"));
    check_reader(text, type);
    mime::content_type read;
    if (read.parse(text)) {
        QOR_FUZZ_CHECK(read.is_valid());
        mime::content_type again;
        string written;
        QOR_FUZZ_CHECK(again.parse(read.format(written)));
        QOR_FUZZ_CHECK(view(again.subtype) == view(read.subtype));
        QOR_FUZZ_CHECK(again.is_text() == read.is_text() && again.is_multipart() == read.is_multipart());
    }

    mime::content_disposition disposition;
    QOR_FUZZ_CHECK(disposition.parse("attachment; filename=\"a b.txt\""));
    check_reader(text, disposition);

    const int32_t at = mime::find_unquoted(text, ';');
    QOR_FUZZ_CHECK(at >= 0 && at <= text.size());
    return 0;
}
