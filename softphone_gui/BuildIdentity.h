// Identity of this build: the application's identifier, name, version, build number, source revision and date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The build's constant texts, fixed by the build settings when the program is built; any thread, no state.
class BuildIdentity
{
public:
    // Dot-separated lower-case words, e.g. "zorpa.morvik.winx": names the lock, the folders and the Qt settings.
    static std::string_view applicationId();
    // The brand as users see it, e.g. "zorpa morvik".
    static std::string_view applicationName();
    // Four dot-separated numbers, e.g. "2.5.0.0".
    static std::string_view version();
    // Decimal digits, e.g. "2025704".
    static std::string_view buildNumber();
    // The build number read as a C decimal integer.
    static uint32_t buildNumberValue();
    // Seven lower-case hexadecimal digits of the commit, "0000000" outside git.
    static std::string_view revision();
    // The day of the build in the preprocessor's form, e.g. "Nov  8 2023".
    static std::string_view buildDate();
    // One line, e.g. "softphone 2.5.0.0 (git 1a2b3c4)".
    static std::string text();
};

// A text read as a C decimal integer (leading white space and a sign allowed, reading stops at the first other
// character, no digits give 0), taken as an unsigned 32-bit number.
uint32_t decimalValue(std::string_view text);
