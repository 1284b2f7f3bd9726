// Fuzzes the date and time readers. What one of them reads is a valid date and clock, which the matching
// writer writes and the reader reads back to the same parts; the offset is not written back, since the
// writers write UTC and the readers keep the clock time as written.
#include "qor_fuzz_support.h"

#include "core/qor_time.h"

#include <cstdint>

namespace
{
namespace time = qor::time;
using qor::string;
using view = qor::array_const_ref<char>;

// A sample that the readers may only change where they succeed.
constexpr time::parts sample{1999, 12, 31, 23, 59, 58, 123};

void check_valid(const time::parts& p)
{
    QOR_FUZZ_CHECK(p.is_valid_date() && p.is_valid_time());
    QOR_FUZZ_CHECK(p.year >= 0 && p.year <= 9999);
}

void check_rfc3339(view text)
{
    time::parts read = sample;
    int32_t offset = 7;
    if (!time::parts::try_parse_rfc3339(text, read, offset)) {
        QOR_FUZZ_CHECK(read == sample && offset == 7);
        return;
    }
    check_valid(read);
    string written;
    QOR_FUZZ_CHECK(read.append_formatted(written, "rfc3339"));
    time::parts again;
    int32_t zone = 7;
    QOR_FUZZ_CHECK(time::parts::try_parse_rfc3339(written, again, zone));
    QOR_FUZZ_CHECK(again == read && zone == 0);
    QOR_FUZZ_CHECK(read.to_iso8601w3c_string() == written);
}

void check_rfc1123(view text)
{
    time::parts read = sample;
    int32_t offset = 7;
    if (!time::parts::try_parse_rfc1123(text, read, offset)) {
        QOR_FUZZ_CHECK(read == sample && offset == 7);
        return;
    }
    check_valid(read);
    QOR_FUZZ_CHECK(read.millisecond == 0);
    const string written = read.to_rfc1123_string();
    time::parts again;
    int32_t zone = 7;
    QOR_FUZZ_CHECK(time::parts::try_parse_rfc1123(written, again, zone));
    QOR_FUZZ_CHECK(again == read && zone == 0);
}

void check_dates(view text)
{
    time::parts date = sample;
    if (date.try_parse_date(text)) {
        check_valid(date);
        string written;
        date.append_date(written);
        QOR_FUZZ_CHECK(written == text);
    } else {
        QOR_FUZZ_CHECK(date == sample);
    }

    time::parts iso = sample;
    if (iso.try_parse_iso8601_date(text)) {
        check_valid(iso);
        string written;
        iso.append_date(written);
        time::parts again = sample;
        QOR_FUZZ_CHECK(again.try_parse_date(written) && again == iso);
    } else {
        QOR_FUZZ_CHECK(iso == sample);
    }

    time::parts basic = sample;
    if (basic.try_parse_iso8601_basic(text)) {
        check_valid(basic);
        string written;
        QOR_FUZZ_CHECK(basic.append_formatted(written, "iso8601w3c:datehms"));
        time::parts again = sample;
        int32_t zone = 7;
        QOR_FUZZ_CHECK(time::parts::try_parse_rfc3339(written, again, zone));
        QOR_FUZZ_CHECK(again == basic && zone == 0);
    } else {
        QOR_FUZZ_CHECK(basic == sample);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return -1;
    const view text = qor_fuzz::as_text(data, size);
    check_rfc3339(text);
    check_rfc1123(text);
    check_dates(text);

    // The named forms: a name that is none of them writes nothing.
    string formatted;
    if (!sample.append_formatted(formatted, text))
        QOR_FUZZ_CHECK(formatted.empty());
    return 0;
}
