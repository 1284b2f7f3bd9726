/*
 * Turns a text key into the words shown on screen, falling back to the key itself when the
 * service, the text or enough arguments are lacking. The lookup counts the placeholders of the
 * text it found, and that count then steers the filling.
 */
#include "Context/Softphone_GuiTranslate.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_Service.h"

namespace Softphone::Gui
{
namespace
{
constexpr int32_t maximumPlaceholders = 4;

bool isWordCharacter(char c) noexcept
{
    // The cast keeps bytes above 127 from being passed as negative values where char is signed.
    return qor::hidden::is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '_';
}
} // namespace

int32_t countPlaceholders(qor::array_const_ref<char> text) noexcept
{
    int32_t count = 0;
    // Other kinds count too: "%s: %d%%" has two placeholders, although only "%s" is ever filled.
    for (int32_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && isWordCharacter(text[i + 1])) {
            ++count;
            ++i;
        }
    return count;
}

qor::string formatTranslation(int32_t placeholders, qor::array_const_ref<char> text,
                              const qor::array<qor::string>& arguments)
{
    if (placeholders == 0)
        return qor::string(text);
    if (placeholders < 0 || placeholders > maximumPlaceholders)
        return qor::string("<Unsupported argument count>");
    // A "%s" beyond the last argument stays as written instead of reading past the array.
    const int32_t usable = placeholders < arguments.size() ? placeholders : arguments.size();
    qor::string out;
    int32_t next = 0;
    for (int32_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char kind = text[i + 1];
        if (kind == '%') {
            out.push_back('%');
            ++i;
        } else if (kind == 's' && next < usable) {
            out.append(arguments[next++]);
            ++i;
        } else {
            // Only the "%" is copied here and the next round copies the character after it. "%s:
            // %d%%" with the arguments "Anna" and "5" thus becomes "Anna: %d%".
            out.push_back('%');
        }
    }
    return out;
}

qor::string translate(qor::array_const_ref<char> key, const qor::array<qor::string>& arguments, int32_t count)
{
    const qor::string name(key);
    const qor::shared_ptr<Translations::TranslationService> translations =
        SdkServiceHolder::get<Translations::TranslationService>();
    if (!translations)
        return name;
    const qor::array<qor::string> locales = Platform::preferredLocales();
    const qor::auto_ptr<qor::string> text =
        translations->translate(name, locales, count < 1 ? qor::optional<int32_t>() : qor::optional<int32_t>(count));
    if (!text)
        return name;
    // This return skips the filling, so a "%%" in the text stays doubled.
    if (arguments.empty())
        return *text;
    const int32_t placeholders = countPlaceholders(*text);
    if (arguments.size() < placeholders)
        return name;
    return formatTranslation(placeholders, *text, arguments);
}
} // namespace Softphone::Gui
