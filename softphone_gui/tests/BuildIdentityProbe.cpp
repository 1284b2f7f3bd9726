// A program built with build settings of its own: prints the identity that reached it, one value a line.
#include "BuildIdentity.h"

#include <cstdio>
#include <string>

int main()
{
    const std::string values[] = {std::string(BuildIdentity::applicationId()),
                                  std::string(BuildIdentity::applicationName()),
                                  std::string(BuildIdentity::version()),
                                  std::string(BuildIdentity::buildNumber()),
                                  std::to_string(BuildIdentity::buildNumberValue()),
                                  std::string(BuildIdentity::revision())};
    for (const std::string& value : values)
        std::printf("%s\n", value.c_str());
    return 0;
}
