#include "CountryCode/CountryCode_NumberInfo.h"

namespace Softphone::CountryCode
{
NumberInfo::NumberInfo(qor::array_const_ref<char> dialled, Detector* detector)
    : mAddress(qor::dialable_address::parse(dialled))
{
    if (detector && mAddress.kind() == qor::dialable_address::number)
        mHasCountry = detector->detect(mAddress.text(), mCountry, nullptr);
}
} // namespace Softphone::CountryCode
