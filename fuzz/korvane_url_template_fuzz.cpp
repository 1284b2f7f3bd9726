// Fuzzes the template language: the first byte picks the encoding and whether secrets are revealed, the text up to
// the first NUL is an account element, the lines up to the first without "=" are named parameters, and the rest is
// the template. It is expanded twice over one store, with computed values, and once more as a stored path. No
// expansion outgrows its limit, a template without delimiters comes back as it is, a URL-encoded value holds only
// unreserved characters and escapes, and a path whose folders are shorter than their placeholders never grows.
#include "qor_fuzz_support.h"

#include "Softphone/Softphone_PathTemplate.h"
#include "WebService/WebService_UrlTemplate.h"

#include <cstdint>

namespace
{
using namespace Softphone::WebService;
using view = qor::array_const_ref<char>;

// Two computed values, one of them answering before a parameter of the same name.
class Computed : public UrlProcessor::ProceduralMap
{
public:
    bool lookup(qor::string& out, view name) override
    {
        if (name == "uniqueid")
            out.append("0123456789ABCDEF");
        else if (name != "locale")
            return false;
        return true;
    }
};

bool isHex(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool isUrlSafe(view encoded) noexcept
{
    constexpr view kept = "-_.!~*'():@";
    for (int32_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char k : kept)
            plain = plain || c == k;
        if (plain)
            continue;
        if (c != '%' || i + 2 >= encoded.size() || !isHex(encoded[i + 1]) || !isHex(encoded[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

bool hasDelimiter(view text) noexcept
{
    for (const char c : text)
        if (c == '%' || c == '*')
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor input(data, size);
    const uint8_t choice = input.take_byte();
    const bool reveal = (choice & 1) != 0;
    const Encoding encoding = Encoding((choice >> 1) & 3);

    qor::xml::tree account(qor::stable_string::intern("account"));
    const view document = input.take_until('\0', 4096);
    if (!document.empty())
        account.parse(document);

    Parameters parameters;
    for (int32_t lines = 0; lines < 16 && !input.empty(); ++lines) {
        const view line = input.take_until('\n', 1024);
        int32_t equals = 0;
        while (equals < line.size() && line[equals] != '=')
            ++equals;
        if (equals == line.size())
            break;
        parameters.set(line.slice(0, equals), qor::stable_string::intern(line.slice(equals + 1)));
    }
    const view source = input.rest_text();

    Computed computed;
    Parameters store;
    for (int32_t pass = 0; pass < 2; ++pass) {
        const qor::string out = replaceUrlParameters(source, reveal, encoding, account, &parameters, &computed, store);
        QOR_FUZZ_CHECK(out.size() <= UrlProcessor::Expansion::maxOutput);
        QOR_FUZZ_CHECK(hasDelimiter(source) || out == source);
    }
    for (const qor::small_string_map_entry& entry : parameters)
        QOR_FUZZ_CHECK(isUrlSafe(encodeParameter(Encoding::Url, entry.value)));

    qor::string path;
    Softphone::expandPlaceholders(
        source,
        Softphone::PlaceholderFolders([](view name, const qor::array<qor::string>& arguments, qor::string& folder) {
            const bool known = name == "data" && arguments.empty();
            if (known)
                folder.append("/data");
            return known;
        }),
        path);
    QOR_FUZZ_CHECK(path.size() <= source.size());
    return 0;
}
