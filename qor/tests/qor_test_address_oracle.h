// The address parsers beside glibc's inet_aton and inet_pton: they agree on every text except where our rules
// knowingly differ, and each such difference is named. Shared by the corpus test and the fuzz target.
#pragma once

#include "net/qor_net_address.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include <arpa/inet.h>

namespace qor::test::address_oracle
{
// The differences that our rules define; every other disagreement is a fault.
inline constexpr const char* sign = "a number may start with '+', or with '-' when it is zero";
inline constexpr const char* trailing_separator = "one separator may end the text";
inline constexpr const char* long_group = "a hexadecimal group may have more than four digits";
inline constexpr const char* dotted_leading_zero = "a dotted part of an IPv6 text may have leading zeros";
inline constexpr const char* white_space_tail = "inet_aton ignores what follows white space";

struct verdict
{
    bool agree = true;
    // A disagreement that no rule of ours explains.
    bool fault = false;
    // The named differences when they disagree as our rules say, else what went wrong.
    std::string why;
};

inline verdict fault(const char* why)
{
    return verdict{false, true, why};
}

namespace hidden
{
inline bool glibc_ipv4(const std::string& text, uint32_t& out)
{
    in_addr a;
    if (::inet_aton(text.c_str(), &a) == 0)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

inline bool glibc_ipv6(const std::string& text, qor::network::ipv6_address& out)
{
    unsigned char b[16];
    if (::inet_pton(AF_INET6, text.c_str(), b) != 1)
        return false;
    for (int i = 0; i < 8; ++i)
        out.groups[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
    return true;
}

inline bool is_separator(char c)
{
    return c == '.' || c == ':';
}

// The text in glibc's own spelling: no signs, groups of at most four digits and dotted parts without
// leading zeros (for IPv6), no separator at the end. `changes` names what had to go.
inline std::string glibc_spelling(std::string_view text, bool ipv6, std::string& changes)
{
    std::string out;
    const auto note = [&changes](const char* what) {
        if (changes.find(what) == std::string::npos)
            changes += changes.empty() ? what : std::string("; ") + what;
    };
    size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            if (i + 1 == text.size() && !(ipv6 && text[i] == ':' && i > 0 && text[i - 1] == ':')) {
                note(trailing_separator);
                break;
            }
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && !is_separator(text[end]))
            ++end;
        std::string_view part = text.substr(i, end - i);
        if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
            note(sign);
            part.remove_prefix(1);
        }
        const bool dotted = (end < text.size() && text[end] == '.') || (i > 0 && text[i - 1] == '.');
        if (ipv6 && part.size() > 1 && part[0] == '0') {
            size_t zeros = 0;
            while (zeros + 1 < part.size() && part[zeros] == '0')
                ++zeros;
            const size_t keep_from = dotted ? zeros : (part.size() > 4 ? std::min(zeros, part.size() - 4) : 0);
            if (keep_from > 0) {
                note(dotted ? dotted_leading_zero : long_group);
                part.remove_prefix(keep_from);
            }
        }
        out += part;
        i = end;
    }
    return out;
}
} // namespace hidden

// `text` holds no NUL, which would end glibc's text early.
inline verdict check_ipv4(std::string_view text)
{
    const std::string c_text(text);
    uint32_t ours = 0;
    uint32_t theirs = 0;
    const bool ours_ok =
        qor::network::ipv4_address::parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())), ours);
    const bool theirs_ok = hidden::glibc_ipv4(c_text, theirs);
    if (ours_ok == theirs_ok)
        return ours_ok && ours != theirs ? fault("different values") : verdict{};
    if (ours_ok) {
        std::string changes;
        const std::string spelled = hidden::glibc_spelling(text, false, changes);
        uint32_t again = 0;
        if (!changes.empty() && hidden::glibc_ipv4(spelled, again) && again == ours)
            return verdict{false, false, changes};
        return fault("only we accept it");
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            uint32_t head = 0;
            const bool head_ok =
                qor::network::ipv4_address::parse(qor::array_const_ref<char>(text.data(), int32_t(i)), head);
            if (head_ok && head == theirs)
                return verdict{false, false, white_space_tail};
            break;
        }
    }
    return fault("only glibc accepts it");
}

inline verdict check_ipv6(std::string_view text)
{
    const std::string c_text(text);
    qor::network::ipv6_address ours;
    qor::network::ipv6_address theirs;
    const bool ours_ok =
        qor::network::ipv6_address::parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())), ours);
    const bool theirs_ok = hidden::glibc_ipv6(c_text, theirs);
    if (ours_ok == theirs_ok)
        return ours_ok && !(ours == theirs) ? fault("different values") : verdict{};
    if (ours_ok) {
        std::string changes;
        const std::string spelled = hidden::glibc_spelling(text, true, changes);
        qor::network::ipv6_address again;
        if (!changes.empty() && hidden::glibc_ipv6(spelled, again) && again == ours)
            return verdict{false, false, changes};
        return fault("only we accept it");
    }
    return fault("only glibc accepts it");
}
} // namespace qor::test::address_oracle
