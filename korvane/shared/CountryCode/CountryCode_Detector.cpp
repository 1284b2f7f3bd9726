/*
 * Gives a text's international form through a NumberInfo in the engine's current context, or an
 * empty string when no country was found.
 */
#include "CountryCode/CountryCode_Detector.h"

#include "CountryCode/CountryCode_NumberInfo.h"

namespace Softphone::CountryCode
{
Detector::~Detector() = default;

qor::string getInternationalNumber(qor::array_const_ref<char> text, Detector& detector)
{
    const NumberInfo number(qor::string(text), detector, nullptr);
    return number.hasCountry() ? number.country().international : qor::string();
}
} // namespace Softphone::CountryCode
