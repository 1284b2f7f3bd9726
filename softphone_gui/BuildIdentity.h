// Identity of this build: product version and source revision.
#pragma once

#include <string>
#include <string_view>

class BuildIdentity
{
public:
    static std::string_view version();
    static std::string_view revision();
    // One line, e.g. "softphone 0.1.0 (git 1a2b3c4)".
    static std::string text();
};
