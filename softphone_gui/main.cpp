#include "BuildIdentity.h"

#include <cstdio>

int main()
{
    const std::string identity = BuildIdentity::text();
    return std::printf("%s\n", identity.c_str()) < 0 ? 1 : 0;
}
