// Fuzzes the dial plan: the first byte picks the situation (network type, default country code, Wi-Fi name), the
// bytes up to the first NUL are a rule document, and each line after it a dialled text. The rules read from the
// document write a document that reads back to the same rules, and the rewriter read back answers every text as
// the first does (the dial-action element read back names its type by name); a text keeps its prefix up to the
// first ":".
#include "qor_fuzz_support.h"

#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "NumberRewriting_TestSituation.h"

#include <algorithm>
#include <cstdint>

namespace
{
using NumberRewriting::test::Situation;

Situation situationOf(uint8_t choice)
{
    static const char* const countryCodes[] = {"", "49", "1", "%defaultCC%"};
    Situation situation;
    situation.network = choice % 3;
    situation.countryCode = countryCodes[(choice / 3) % 4];
    situation.wifiName = (choice / 12) % 2 ? "Office" : "";
    return situation;
}

bool sameResult(const NumberRewriting::Rewriter::Result& a, const NumberRewriting::Rewriter::Result& b)
{
    if (a.headers.size() != b.headers.size())
        return false;
    for (const auto& header : a.headers)
        if (b.headers.get(header.key).value != header.value)
            return false;
    return a.number == b.number && a.dialOut == b.dialOut && a.dialOutValue == b.dialOutValue &&
           a.recordCall == b.recordCall && a.dialAction == b.dialAction && a.incomingAction == b.incomingAction &&
           a.incomingActionParam == b.incomingActionParam && a.locationPolicy == b.locationPolicy &&
           a.alert == b.alert && a.dialActionElement.name == b.dialActionElement.name;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor input(data, size);
    const Situation situation = situationOf(input.take_byte());
    qor::xml::tree document;
    const bool parsed = document.parse(input.take_until('\0', 1 << 16));

    NumberRewriting::Rewriter rules;
    if (parsed)
        rules.load(document);
    qor::xml::tree saved;
    rules.save(saved);
    NumberRewriting::Rewriter again;
    again.load(saved);
    qor::xml::tree resaved;
    again.save(resaved);
    QOR_FUZZ_CHECK(saved == resaved);
    QOR_FUZZ_CHECK(rules.rules().size() == again.rules().size());
    QOR_FUZZ_CHECK(rules.hasLocationPolicyOverride() == again.hasLocationPolicyOverride());

    while (!input.empty()) {
        const qor::array_const_ref<char> text = input.take_until('\n', 4096);
        const NumberRewriting::Rewriter::Result result = rules.rewrite(text, situation);
        QOR_FUZZ_CHECK(sameResult(result, again.rewrite(text, situation)));
        const char* colon = std::find(text.begin(), text.end(), ':');
        if (colon != text.end()) {
            const qor::array_const_ref<char> prefix = text.slice(0, int32_t(colon - text.begin()) + 1);
            QOR_FUZZ_CHECK(qor::array_const_ref<char>(result.number).slice(0, prefix.size()) == prefix);
        }
        if (rules.rules().empty())
            QOR_FUZZ_CHECK(result.number == text && !result.dialOut && result.dialOutValue);
        const qor::array<qor::string> all = rules.rewriteAll(text, situation);
        QOR_FUZZ_CHECK(all.size() <= rules.rules().size() + 1);
        bool value = false;
        QOR_FUZZ_CHECK(rules.shouldDialOut(text, situation, value) == result.dialOut && value == result.dialOutValue);
    }
    return 0;
}
