// Fuzzes the command-link parser: any text gives its path (the bytes before the first "?"), its fragment (the bytes
// after the first "#" that follows that "?") and its parameters sorted by key, each key once, and the tab value
// decodes a second time as the show-tab command does.
#include "qor_fuzz_support.h"

#include "UrlCommand/UrlCommand_ParsedCommand.h"
#include "text/qor_uri.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const qor::array_const_ref<char> text = qor_fuzz::as_text(data, size);
    const UrlCommand::ParsedCommand parsed = UrlCommand::parseCommand(text);
    QOR_FUZZ_CHECK(parsed.success);

    int32_t question = 0;
    while (question < text.size() && text[question] != '?')
        ++question;
    QOR_FUZZ_CHECK(qor::array_const_ref<char>(parsed.path) == text.slice(0, question));
    int32_t hash = question;
    while (hash < text.size() && text[hash] != '#')
        ++hash;
    QOR_FUZZ_CHECK(qor::array_const_ref<char>(parsed.fragment) == text.slice(hash + 1));
    if (question == text.size())
        QOR_FUZZ_CHECK(parsed.parameters.empty());

    for (int32_t i = 1; i < parsed.parameters.size(); ++i)
        QOR_FUZZ_CHECK(
            qor::array_const_ref<char>::compare(parsed.parameters.at(i - 1).key, parsed.parameters.at(i).key) < 0);

    qor::string tab;
    qor::uri::append_decoded(tab, parsed.parameter("tab"));
    QOR_FUZZ_CHECK(tab.size() <= parsed.parameter("tab").size());
    return 0;
}
