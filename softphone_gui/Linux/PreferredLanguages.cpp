/*
 * Turns the session's environment into an ordered list of language tags without repeats.
 * preferredLanguagesOfSession() cuts LANGUAGE at its colons, passes each piece through tagOf() and
 * collects it with addOnce(), then adds Softphone's locale name as the last choice.
 * refreshPreferredLanguages() hands that list to the platform, and putPreferredLanguageFirst()
 * reorders a given list with the same helper.
 */
#include "Linux/PreferredLanguages.h"

#include "Softphone/Softphone_LocaleName.h"
#include "Softphone/Softphone_Platform.h"

#include <cstdlib>
#include <utility>

namespace
{
void addOnce(qor::array<qor::string>& languages, qor::array_const_ref<char> tag)
{
    for (const qor::string& known : languages)
        if (qor::array_const_ref<char>(known) == tag)
            return;
    languages.push_back(qor::string(tag));
}

// "de_CH.UTF-8@euro" as "de-CH"; empty for "C" and "POSIX".
qor::string tagOf(qor::array_const_ref<char> entry)
{
    qor::string tag;
    for (const char c : entry) {
        if (c == '.' || c == '@')
            break;
        tag.push_back(c == '_' ? '-' : c);
    }
    if (qor::array_const_ref<char>(tag) == "C" || qor::array_const_ref<char>(tag) == "POSIX")
        return {};
    return tag;
}
} // namespace

qor::array<qor::string> preferredLanguagesOfSession()
{
    qor::array<qor::string> languages;
    const qor::array_const_ref<char> list(std::getenv("LANGUAGE"));
    int32_t start = 0;
    while (start < list.size()) {
        int32_t end = start;
        while (end < list.size() && list[end] != ':')
            ++end;
        const qor::string tag = tagOf(qor::array_const_ref<char>(list.data() + start, end - start));
        if (!tag.empty())
            addOnce(languages, tag);
        // Steps over the colon: in "de_CH:en" the first piece ends at 5 and the next starts at 6.
        // An empty piece between two colons gives an empty tag and is skipped.
        start = end + 1;
    }
    addOnce(languages, Softphone::LocaleName());
    return languages;
}

void refreshPreferredLanguages()
{
    Softphone::Platform::setPreferredLocales(preferredLanguagesOfSession());
}

void putPreferredLanguageFirst(qor::array<qor::string>& languages, qor::array_const_ref<char> tag)
{
    if (tag.empty())
        return;
    qor::array<qor::string> ordered;
    ordered.push_back(qor::string(tag));
    for (const qor::string& known : languages)
        addOnce(ordered, known);
    languages = std::move(ordered);
}
