// Fuzzes the translation dictionary: the input is a JSON string table merged over a small baseline, then
// every key (up to a limit) is translated in three locales, without a count and with two counts. Only the
// translation exceptions may escape, each naming its key, and no composed text outgrows the cap.
#include "qor_fuzz_support.h"

#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_Translation.h"

#include <algorithm>
#include <cstdint>

namespace
{
using namespace Softphone::Translations;

constexpr const char* baselineJson = R"({
    "camera": {"_default": "Camera", "de": "Kamera", "pl": "Aparat"},
    "messages": {"one": {"_default": "%d message", "de": "%d Nachricht"},
                 "few": {"_default": "%d messages", "pl": "%d wiadomości"},
                 "other": {"_default": "%d messages", "ar": "%d رسائل"}},
    "sentence": "@{camera}: @{messages|3}"
})";

const Translation& baseline()
{
    static const Translation dictionary = [] {
        qor::json::dict table;
        if (!table.parse(baselineJson))
            std::abort();
        return Translation(table, Platform::desktop, qor::shared_ptr<IPluralProvider>(new IcuPluralProvider));
    }();
    return dictionary;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor::json::dict table;
    if (!table.parse(qor_fuzz::as_text(data, size)))
        return 0;
    Translation dictionary(baseline());
    try {
        dictionary.merge(table);
    } catch (const KeyFormatException& e) {
        QOR_FUZZ_CHECK(e.key() && table.find(*e.key()));
    }
    const qor::array<qor::string> locales[] = {
        {qor::string("de-CH")}, {qor::string("pl")}, {qor::string("ar"), qor::string("en-GB")}};
    const qor::optional<int32_t> counts[] = {{}, 1, 3};
    const int32_t longest = std::max(Translation::maxComposedLength, int32_t(size));
    int32_t translated = 0;
    for (const auto& text : dictionary.texts()) {
        if (++translated > 48)
            break;
        for (const auto& chain : locales) {
            for (const auto& count : counts) {
                try {
                    const qor::auto_ptr<qor::string> result = dictionary.translate(text.key, chain, count);
                    QOR_FUZZ_CHECK(!result || result->size() <= longest);
                } catch (const KeyResolvingException& e) {
                    QOR_FUZZ_CHECK(e.key() && *e.key() == text.key);
                }
            }
        }
    }
    return 0;
}
