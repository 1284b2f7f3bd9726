#include "BuildIdentity.h"

#include "BuildRevision.h"

#include <cstdlib>

std::string_view BuildIdentity::applicationId()
{
    return BuildRevision::applicationId;
}

std::string_view BuildIdentity::applicationName()
{
    return BuildRevision::applicationName;
}

std::string_view BuildIdentity::version()
{
    return BuildRevision::version;
}

std::string_view BuildIdentity::buildNumber()
{
    return BuildRevision::buildNumber;
}

uint32_t BuildIdentity::buildNumberValue()
{
    return decimalValue(buildNumber());
}

std::string_view BuildIdentity::revision()
{
    return BuildRevision::revision;
}

std::string_view BuildIdentity::buildDate()
{
    return BuildRevision::buildDate;
}

std::string BuildIdentity::text()
{
    std::string line;
    line.append(BuildRevision::programName).append(" ").append(version());
    line.append(" (git ").append(revision()).append(")");
    return line;
}

uint32_t decimalValue(std::string_view text)
{
    // strtoll stops at the first character that is no part of the number and saturates instead of overflowing;
    // the value is then taken modulo 2^32, as an unsigned reading of the C integer.
    const std::string copy(text);
    return static_cast<uint32_t>(std::strtoll(copy.c_str(), nullptr, 10));
}
