// Prints the two-letter and three-letter code of every country that has a flag picture, one pair a line, for the flag
// script (scripts/make-flags.sh).
#include "CountryCode/CountryCode_CallingCodes.h"

#include <cstdio>

int main()
{
    for (char first = 'A'; first <= 'Z'; ++first)
        for (char second = 'A'; second <= 'Z'; ++second) {
            const char iso[] = {first, second};
            const qor::string three = Softphone::CountryCode::getIso3Code(qor::array_const_ref<char>(iso, 2));
            if (!three.empty())
                std::printf("%c%c %s\n", first, second, three.c_str());
        }
    return 0;
}
