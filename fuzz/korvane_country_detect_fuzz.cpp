// Fuzzes country-code detection: the first line is the IDD formatting map as provisioning writes it ("key=value"
// pairs, percent-encoded), the rest the dialled text, detected over a dial plan of a few rules. A number that is
// found always has an international form under its row's prefix.
#include "qor_fuzz_support.h"

#include "CountryCode/CountryCode_DefaultDetector.h"
#include "CountryCode/CountryCode_NumberInfo.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_StringMap.h"

#include <cstdint>
#include <cstdlib>

namespace
{
// A fixed context, so that a result depends on the input alone. NumberInfo receives it together
// with the detector.
struct HomeCountry final : NumberRewriting::Context
{
    qor::string ssid() const override { return {}; }
    qor::string defaultCountryCode() const override { return "44"; }
    int32_t recordingAllowed() const override { return 0; }
    int32_t networkType() const override { return 0; }
};

// Builds the plan on the first call and hands out the same object afterwards, so the XML is parsed
// once per process and not once per input.
const NumberRewriting::Rewriter& dialPlan()
{
    static const NumberRewriting::Rewriter rewriter = [] {
        qor::xml::tree element;
        // A text such as 0049 meets the conditions of both the first and the second rule, and the
        // longer prefix is listed first. Failure to parse this literal aborts, since going on
        // would test detection without its rules.
        if (!element.parse("<rewriting>"
                           "<rule><conditions><condition type=\"startsWith\" param=\"00\"/></conditions>"
                           "<actions><action type=\"replace\" param=\"+\"/></actions></rule>"
                           "<rule><conditions><condition type=\"startsWith\" param=\"0\"/></conditions>"
                           "<actions><action type=\"replace\" param=\"+%defaultCC%\"/></actions></rule>"
                           "<rule><conditions><condition type=\"lengthEquals\" param=\"10\"/></conditions>"
                           "<actions><action type=\"prepend\" param=\"+1\"/></actions></rule>"
                           "</rewriting>"))
            std::abort();
        NumberRewriting::Rewriter plan;
        plan.load(element);
        return plan;
    }();
    return rewriter;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qor::array_const_ref<char> input = qor_fuzz::as_text(data, size);
    // Without a newline lineEnd stops at input.size(): the whole input is then the map and the
    // dialled text is empty. With "a=1\n0049" it stops at 3 and the dialled text starts at 4.
    int32_t lineEnd = 0;
    while (lineEnd < input.size() && input[lineEnd] != '\n')
        ++lineEnd;
    const qor::small_string_map<> idd = PreferenceKeys::parseStringMap(input.slice(0, lineEnd));
    const qor::array_const_ref<char> dialled = lineEnd < input.size() ? input.slice(lineEnd + 1) : input.slice(0, 0);

    static const HomeCountry home;
    // Made anew for each input because the map comes from the input, while the plan and the home
    // context are shared.
    Softphone::CountryCode::DefaultDetector detector(dialPlan(), idd);
    const Softphone::CountryCode::NumberInfo number(qor::string(dialled), detector, &home);
    if (number.hasCountry()) {
        const qor::array_const_ref<char> international = number.country().international;
        const qor::array_const_ref<char> prefix = number.country().prefix;
        // The size tests come first because they guard the index and the slice after them. For
        // prefix 44 and +4420 the size 5 is at least 3, and the two characters after the plus are
        // 44.
        if (international.size() < 2 || international[0] != '+' || prefix.empty() ||
            international.size() < prefix.size() + 1 || international.slice(1, prefix.size()) != prefix)
            std::abort();
    }
    return 0;
}
