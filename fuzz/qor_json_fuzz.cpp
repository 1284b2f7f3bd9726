// Fuzzes the JSON reader: every string it keeps is UTF-8 that the writer can write, and what the writer
// writes, compact or indented, reads back to the same value (an infinite real comes back as null, as the
// writer documents). The object and array entry points read as the value reader does, and the pull reader
// accepts and refuses what it does.
#include "qor_fuzz_json.h"
#include "qor_fuzz_support.h"

#include "text/qor_json.h"
#include "text/qor_json_pull.h"

#include <cstdint>

namespace
{
namespace json = qor::json;
using qor_fuzz::reals;
using qor_fuzz::same_json;

bool strings_are_utf8(const json::value& item)
{
    switch (item.kind()) {
    case json::value_kind::string:
        return qor_fuzz::is_utf8(item.get_string());
    case json::value_kind::array:
        for (const json::value& element : item.get_array())
            if (!strings_are_utf8(element))
                return false;
        return true;
    case json::value_kind::dict:
        for (const json::dict::entry& e : item.get_dict())
            if (!qor_fuzz::is_utf8(e.key) || !strings_are_utf8(e.value))
                return false;
        return true;
    default:
        return true;
    }
}

// Every token to the end or the first error; true at the end. Its texts are UTF-8.
bool pull_whole(qor::array_const_ref<char> text)
{
    json::pull_reader reader(text);
    for (;;) {
        const json::token next = reader.next();
        if (next == json::token::end)
            return true;
        if (next == json::token::error)
            return false;
        if (next == json::token::key || next == json::token::string)
            QOR_FUZZ_CHECK(qor_fuzz::is_utf8(reader.text()));
    }
}

void round_trip(const json::value& read, qor::array_const_ref<char> indent)
{
    const json::writer written(read, indent);
    QOR_FUZZ_CHECK(qor_fuzz::is_utf8(written.text()));
    json::value again;
    int32_t position = -1;
    QOR_FUZZ_CHECK(again.parse(written.text(), &position));
    QOR_FUZZ_CHECK(same_json(read, again, reals::infinite_as_null));
    const json::writer rewritten(again, indent);
    QOR_FUZZ_CHECK(rewritten.text() == written.text());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return -1;
    const qor::array_const_ref<char> text = qor_fuzz::as_text(data, size);

    json::value read;
    int32_t position = -1;
    const bool parsed = read.parse(text, &position);
    QOR_FUZZ_CHECK(position >= 0 && position <= text.size());
    QOR_FUZZ_CHECK(pull_whole(text) == parsed);

    // The object and array readers agree with the value reader on their own kind; the array reader
    // takes no white space before the "[".
    json::dict entries;
    const bool parsed_dict = entries.parse(text);
    if (parsed && read.kind() == json::value_kind::dict)
        QOR_FUZZ_CHECK(parsed_dict && entries == read.get_dict());
    json::array elements;
    const bool parsed_array = elements.parse(text);
    if (parsed && read.kind() == json::value_kind::array && text[0] == '[')
        QOR_FUZZ_CHECK(parsed_array && elements == read.get_array());
    if (!parsed)
        return 0;

    QOR_FUZZ_CHECK(strings_are_utf8(read));
    round_trip(read, "");
    round_trip(read, "  ");
    (void)read.to_string();
    (void)read.to_double();
    (void)read.to_int64();
    (void)read.to_bool();

    json::value copy(read);
    QOR_FUZZ_CHECK(copy == read);
    return 0;
}
