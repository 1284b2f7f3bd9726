#include "CountryCode/CountryCode_Detector.h"

#include "text/qor_dialable_address.h"

namespace Softphone::CountryCode
{
Detector::~Detector() = default;

qor::string getInternationalNumber(qor::array_const_ref<char> text, Detector& detector)
{
    const qor::dialable_address address = qor::dialable_address::parse(text);
    CountryInfo info;
    if (address.kind() != qor::dialable_address::number || !detector.detect(address.text(), info, nullptr))
        return {};
    return info.international;
}
} // namespace Softphone::CountryCode
