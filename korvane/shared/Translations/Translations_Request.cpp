/*
 * Fills printf-style texts with a request's arguments, never handing the remote text itself to the
 * C library as a format. formatPrintf walks the text byte by byte through the State machine, keeps
 * the pending conversion as a slice and gives each complete one to formatConversion with the
 * argument at its position. formatFitting parses that slice into Fields, matches the argument's
 * type to the letter and prints directly or through a conversion rebuilt from the checked fields.
 * translateRequest puts this behind the active provider's lookup.
 */
#include "Translations/Translations_Request.h"

#include "Translations/Translations_Service.h"
#include "core/qor_convert_platform.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace Softphone::Translations
{
namespace
{
// Wider fields only serve to make a remote text ask for huge output.
constexpr int32_t maxField = 4096;
// Most pieces fit here; longer ones get a buffer of their own.
constexpr int32_t pieceBuffer = 256;

bool isFlag(char c) noexcept
{
    return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0';
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isConversionLetter(char c) noexcept
{
    // std::strchr also finds the list's terminating null, so a null byte has to be ruled out
    // first. The list is wider than what formatFitting fills: "%x" ends a conversion and uses up
    // its argument, but is then copied.
    return c != 0 && std::strchr("AEFGXacdefginopsux", c) != nullptr;
}

bool isRealLetter(char c) noexcept
{
    return c != 0 && std::strchr("aAeEfFgG", c) != nullptr;
}

// A conversion text as the scanner accepted it: "%", one flag or none, a width or "*", a precision or "*",
// length letters, the conversion letter.
struct Fields
{
    char flag = 0;
    // A "0" that opens the width pads with zeros even after another flag.
    bool zeroPadded = false;
    // -1 means not given, which has to differ from 0: "%.0f" prints no decimals, a bare "%f"
    // prints six.
    int32_t width = -1;
    int32_t precision = -1;
    bool star = false;
};

// Digits from `at`, saturated above the limit so that the caller can refuse them.
int32_t readNumber(qor::array_const_ref<char> text, int32_t& at) noexcept
{
    int32_t value = 0;
    // The value stops growing once it passes maxField, so it cannot overflow, while `at` still
    // moves over every digit. "99999" stops at 9999, which the caller refuses.
    for (; at < text.size() && isDigit(text[at]); ++at)
        if (value <= maxField)
            value = value * 10 + (text[at] - '0');
    return value;
}

Fields parseFields(qor::array_const_ref<char> conversion) noexcept
{
    // The slice has to start with "%", hence the start at 1. In "%-05d" the flag is "-", the "0"
    // sets zeroPadded and the width is 5; in "%05d" the "0" is itself the flag and zeroPadded
    // stays false.
    Fields out;
    int32_t at = 1;
    if (at < conversion.size() && isFlag(conversion[at]))
        out.flag = conversion[at++];
    if (at < conversion.size() && conversion[at] == '*') {
        out.star = true;
        ++at;
    } else if (at < conversion.size() && isDigit(conversion[at])) {
        out.zeroPadded = conversion[at] == '0';
        out.width = readNumber(conversion, at);
    }
    if (at < conversion.size() && conversion[at] == '.') {
        ++at;
        if (at < conversion.size() && conversion[at] == '*')
            out.star = true;
        else
            out.precision = readNumber(conversion, at);
    }
    return out;
}

// Writes the decimal digits of a field value at most 4096 and returns the end.
char* putNumber(char* at, int32_t value) noexcept
{
    // A value of at most 4096 needs four digits. They come out lowest first and are copied back in
    // reverse.
    char digits[8];
    int32_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        *at++ = digits[--n];
    return at;
}

// "%", the flag, width and precision, then `tail` (our own length and the letter).
void buildConversion(char (&rebuilt)[32], const Fields& fields, const char* tail) noexcept
{
    // The fields must have passed the maxField check. The longest result is then "%", a flag, a
    // "0", four digits, a dot, four digits, a tail of three and the terminator: 16 of the 32
    // bytes.
    char* at = rebuilt;
    *at++ = '%';
    if (fields.flag)
        *at++ = fields.flag;
    // "%+05d" is rebuilt as "%+05lld" and prints 42 as "+0042"; without zeroPadded it would be
    // padded with spaces.
    if (fields.width >= 0) {
        if (fields.zeroPadded)
            *at++ = '0';
        at = putNumber(at, fields.width);
    }
    if (fields.precision >= 0) {
        *at++ = '.';
        at = putNumber(at, fields.precision);
    }
    while (*tail)
        *at++ = *tail++;
    *at = 0;
}

// T has to be the type the rebuilt conversion reads: const char* for "s", long long for "lld" and
// "lli", double for the real letters. A mismatch is undefined behaviour in snprintf.
template <typename T>
bool appendFormatted(qor::string& out, const char* conversion, T value)
{
    char local[pieceBuffer];
    const int length = std::snprintf(local, sizeof local, conversion, value);
    if (length < 0)
        return false;
    // snprintf returns the full length even when it cut the output. A length of 256 goes to the
    // heap too, as the terminator needs a byte; "%300d" gives 300 and takes a buffer of 301.
    if (length < int(sizeof local)) {
        out.append(qor::array_const_ref<char>(local, length));
        return true;
    }
    qor::array<char> heap;
    heap.resize(length + 1);
    if (std::snprintf(heap.data(), size_t(length) + 1, conversion, value) != length)
        return false;
    out.append(qor::array_const_ref<char>(heap.data(), length));
    return true;
}

// Appends nothing when it answers false.
bool formatFitting(qor::string& out, qor::array_const_ref<char> conversion, char letter, const FormatArgument& argument)
{
    const Fields fields = parseFields(conversion);
    // A "*" would make the C library read one more value than appendFormatted passes. The limits
    // are checked before buildConversion runs, as its buffer relies on them.
    if (fields.star || fields.width > maxField || fields.precision > maxField)
        return false;
    // Length letters do not count here and are not passed on: "%hd" with 70000 prints 70000 in
    // full.
    const bool plain = !fields.flag && fields.width < 0 && fields.precision < 0;
    char rebuilt[32];
    if (letter == 's') {
        const qor::string* text = std::get_if<qor::string>(&argument);
        if (!text)
            return false;
        // What the C library prints for a bare "%s" or "%d", without its set-up cost per call.
        if (plain) {
            out.append(qor::array_const_ref<char>(text->c_str(), int32_t(std::strlen(text->c_str()))));
            return true;
        }
        buildConversion(rebuilt, fields, "s");
        return appendFormatted(out, rebuilt, text->c_str());
    }
    if (letter == 'd' || letter == 'i') {
        const int32_t* number = std::get_if<int32_t>(&argument);
        if (!number)
            return false;
        if (plain) {
            // The longest int32_t, "-2147483648", has 11 characters, so std::to_chars cannot run
            // out of room here.
            char digits[16];
            const std::to_chars_result printed = std::to_chars(digits, digits + sizeof digits, *number);
            out.append(qor::array_const_ref<char>(digits, int32_t(printed.ptr - digits)));
            return true;
        }
        const char tail[] = {'l', 'l', letter, 0};
        buildConversion(rebuilt, fields, tail);
        return appendFormatted(out, rebuilt, static_cast<long long>(*number));
    }
    if (isRealLetter(letter)) {
        // Numbers are not converted to fit: "%f" given the integer 3 stays "%f" in the output, as
        // "%d" given the real 3.0 stays "%d".
        const double* real = std::get_if<double>(&argument);
        if (!real)
            return false;
        const char tail[] = {letter, 0};
        buildConversion(rebuilt, fields, tail);
        return appendFormatted(out, rebuilt, *real);
    }
    // Pointers, characters, unsigned and hexadecimal forms, and "n" above all, take nothing from a request.
    return false;
}

// The scanner's states; each names what the next byte may be.
enum class State
{
    text,
    afterPercent,
    afterFlag,
    width,
    afterStar,
    beforePrecision,
    afterDot,
    precision,
    length,
    afterHOrL,
    conversion,
};
} // namespace

qor::array<FormatArgument> formatArguments(qor::array_const_ref<ArgumentValue> arguments)
{
    // One result per value, in the same order, so that positions still match the conversions. A
    // boolean is a text from here on: true fills "%s", while "%d" is left standing.
    qor::array<FormatArgument> out;
    out.reserve(arguments.size());
    for (const ArgumentValue& value : arguments) {
        if (const qor::string* text = std::get_if<qor::string>(&value))
            out.push_back(FormatArgument(*text));
        else if (const int32_t* number = std::get_if<int32_t>(&value))
            out.push_back(FormatArgument(*number));
        else if (const double* real = std::get_if<double>(&value))
            out.push_back(FormatArgument(*real));
        else if (const bool* flag = std::get_if<bool>(&value))
            out.push_back(FormatArgument(qor::string(*flag ? "true" : "false")));
        else
            out.push_back(FormatArgument(qor::string("null")));
    }
    return out;
}

void formatConversion(qor::string& out, qor::array_const_ref<char> conversion, char letter,
                      const FormatArgument& argument)
{
    if (!formatFitting(out, conversion, letter, argument))
        out.append(conversion);
}

qor::string formatPrintf(qor::array_const_ref<char> text, qor::array_const_ref<FormatArgument> arguments)
{
    qor::string out;
    out.reserve(text.size() + 256);
    // Held until the function returns, so that reals printed by snprintf get "." as their decimal
    // point.
    const qor::convert::c_locale_scope cLocale;
    State state = State::text;
    // The pending conversion is the slice of the text from its "%" to the current byte.
    int32_t pendingStart = 0;
    int32_t argumentIndex = 0;
    const auto pending = [&](int32_t end) { return text.slice(pendingStart, end - pendingStart); };
    for (int32_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Each case either consumes the byte (break out of the loop below) or hands it to the next state.
        for (bool again = true; again;) {
            // A byte is only handed on to a state later in the enum, so this loop ends. The "d" of
            // "%d" passes from afterPercent through afterFlag, beforePrecision and length to
            // conversion while `at` stays put.
            again = false;
            switch (state) {
            case State::text:
                if (c == '%') {
                    pendingStart = at;
                    state = State::afterPercent;
                } else {
                    out.push_back(c);
                }
                break;
            case State::afterPercent:
                // A space is a flag too, so "100% done" holds the conversion "% d". Without
                // arguments it is copied and the text reads unchanged; with the integer 5 it
                // becomes "100 5one".
                if (isFlag(c)) {
                    state = State::afterFlag;
                } else if (c == '%') {
                    out.push_back('%');
                    state = State::text;
                } else {
                    state = State::afterFlag;
                    again = true;
                }
                break;
            case State::afterFlag:
                if (c == '*')
                    state = State::afterStar;
                else if (isDigit(c))
                    state = State::width;
                else {
                    state = State::beforePrecision;
                    again = true;
                }
                break;
            case State::width:
                if (!isDigit(c)) {
                    state = State::beforePrecision;
                    again = true;
                }
                break;
            case State::afterStar:
                state = State::beforePrecision;
                again = true;
                break;
            case State::beforePrecision:
                if (c == '.')
                    state = State::afterDot;
                else {
                    state = State::length;
                    again = true;
                }
                break;
            case State::afterDot:
                if (c == '*')
                    state = State::length;
                else if (isDigit(c))
                    state = State::precision;
                else {
                    out.append(pending(at));
                    state = State::text;
                }
                break;
            case State::precision:
                if (!isDigit(c)) {
                    state = State::length;
                    again = true;
                }
                break;
            case State::length:
                if (c == 'h' || c == 'l')
                    state = State::afterHOrL;
                else if (c == 'L' || c == 'j' || c == 't' || c == 'z')
                    state = State::conversion;
                else {
                    state = State::conversion;
                    again = true;
                }
                break;
            case State::afterHOrL:
                if (c == 'h' || c == 'l')
                    state = State::conversion;
                else {
                    state = State::conversion;
                    again = true;
                }
                break;
            case State::conversion:
                if (isConversionLetter(c)) {
                    const qor::array_const_ref<char> conversion = pending(at + 1);
                    if (argumentIndex < arguments.size())
                        formatConversion(out, conversion, c, arguments[argumentIndex]);
                    else
                        out.append(conversion);
                    // Counted even when the conversion was copied, so that later ones keep their
                    // own arguments: "%x %s" with 7 and "a" gives "%x a".
                    ++argumentIndex;
                }
                state = State::text;
                break;
            }
        }
    }
    // The text ended inside a conversion whose bytes are not written yet; without this "50%" would
    // come out as "50".
    if (state != State::text)
        out.append(pending(text.size()));
    return out;
}

qor::auto_ptr<qor::string> TranslationService::translateRequest(const TranslationRequest& request,
                                                                qor::array_const_ref<qor::string> locales) const
{
    if (const RawTranslationRequest* raw = std::get_if<RawTranslationRequest>(&request))
        return qor::auto_ptr<qor::string>(new qor::string(formatPrintf(raw->text, formatArguments(raw->arguments))));
    const KeyedTranslationRequest& keyed = std::get<KeyedTranslationRequest>(request);
    // The provider is asked directly, without the change to identifier form that translate()
    // makes. In translations mode the result is the marked key, which is then filled like any
    // other text.
    const qor::auto_ptr<qor::string> text = activeProvider().translate(keyed.key, locales, keyed.count);
    if (!text)
        return nullptr;
    return qor::auto_ptr<qor::string>(new qor::string(formatPrintf(*text, formatArguments(keyed.arguments))));
}
} // namespace Softphone::Translations
