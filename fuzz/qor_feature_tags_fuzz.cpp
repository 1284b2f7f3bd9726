// Fuzzes the media feature-tag reader and writer. The whole input is one tag's value; its lines, each a
// parameter name, "=" and a value, are also a Contact's parameters. A value that fails leaves the set as it
// was, and reading, writing, reading and writing again gives the same parameters both times (inputs with a
// number that reads as infinity are skipped: its text "inf" does not read back).
#include "qor_fuzz_support.h"

#include "sip/qor_net_sip_layer_feature_tags.h"

#include <cmath>
#include <cstdint>

namespace
{
using qor::network::sip::feature_kind;
using qor::network::sip::feature_set;
using qor::network::sip::feature_value;
using view = qor::array_const_ref<char>;

bool all_finite(const feature_set& set)
{
    for (const auto& tag : set.tags())
        for (const feature_value& item : tag.value)
            if (item.kind == feature_kind::numeric && (!std::isfinite(item.number) || !std::isfinite(item.upper)))
                return false;
    return true;
}

bool same_attributes(const qor::xml::tree& a, const qor::xml::tree& b)
{
    if (a.attributes.size() != b.attributes.size())
        return false;
    for (int32_t i = 0; i < a.attributes.size(); ++i)
        if (view(a.attributes.at(i).key) != view(b.attributes.at(i).key) ||
            view(a.attributes.at(i).value) != view(b.attributes.at(i).value))
            return false;
    return true;
}

// Read, write, read, write with quoting: the two writes agree, and so do the sets read from them. Unquoted
// (the form for logs) a value in quotes loses them when read, so that form is only written and read.
void check_fixed_point(const feature_set& first)
{
    qor::xml::tree written;
    first.write_attributes(written, true);
    feature_set second;
    second.read_attributes(written);
    QOR_FUZZ_CHECK(second.size() == written.attributes.size());
    qor::xml::tree again;
    second.write_attributes(again, true);
    QOR_FUZZ_CHECK(same_attributes(written, again));
    feature_set third;
    third.read_attributes(again);
    QOR_FUZZ_CHECK(second == third);

    qor::xml::tree plain;
    first.write_attributes(plain, false);
    feature_set unquoted;
    unquoted.read_attributes(plain);
    QOR_FUZZ_CHECK(unquoted.size() <= plain.attributes.size());
}

void check_matching(const feature_set& set, view text)
{
    for (const auto& tag : set.tags()) {
        (void)set.admits_text(tag.key, text);
        (void)set.admits_boolean(tag.key, true);
        (void)set.admits_boolean(tag.key, false);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return -1;
    const view text = qor_fuzz::as_text(data, size);

    // One value: on failure the set is untouched.
    feature_set one;
    QOR_FUZZ_CHECK(one.parse_value("sip.methods", "INVITE"));
    const feature_set before = one;
    const bool parsed = one.parse_value("SIP.Methods", text);
    if (!parsed)
        QOR_FUZZ_CHECK(one == before);
    QOR_FUZZ_CHECK(one.size() == 1);

    // The lines as parameters.
    qor::xml::tree params;
    qor_fuzz::input_cursor lines(data, size);
    while (!lines.rest_text().empty()) {
        const view line = lines.take_until('\n', size);
        int32_t equals = 0;
        while (equals < line.size() && line[equals] != '=')
            ++equals;
        params.attributes[line.slice(0, equals)] = equals < line.size() ? line.slice(equals + 1) : view();
    }
    feature_set read;
    read.read_attributes(params);
    QOR_FUZZ_CHECK(read.size() <= params.attributes.size());

    if (!all_finite(one) || !all_finite(read))
        return -1;
    check_fixed_point(one);
    check_fixed_point(read);
    check_matching(one, text);
    check_matching(read, text);
    return 0;
}
