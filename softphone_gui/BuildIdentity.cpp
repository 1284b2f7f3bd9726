#include "BuildIdentity.h"

#include "BuildRevision.h"

std::string_view BuildIdentity::version()
{
    return BuildRevision::version;
}

std::string_view BuildIdentity::revision()
{
    return BuildRevision::revision;
}

std::string BuildIdentity::text()
{
    std::string line;
    line.append(BuildRevision::name).append(" ").append(version());
    line.append(" (git ").append(revision()).append(")");
    return line;
}
