// What a dialled text is: its dialable address and, for a number the detector recognises, its country.
#pragma once

#include "CountryCode/CountryCode_Detector.h"
#include "core/qor_array_ref.h"
#include "text/qor_dialable_address.h"

namespace Softphone::CountryCode
{
// What a dialled text is: its dialable address and, for a number the detector recognises, its country. A value, made on
// the engine's loop thread for its caller.
class NumberInfo
{
public:
    // A null detector looks for no country.
    NumberInfo(qor::array_const_ref<char> dialled, Detector* detector);

    const qor::dialable_address& address() const noexcept { return mAddress; }
    // Whether the detector found the number's country, and which.
    bool hasCountry() const noexcept { return mHasCountry; }
    const CountryInfo& country() const noexcept { return mCountry; }

private:
    qor::dialable_address mAddress;
    bool mHasCountry = false;
    CountryInfo mCountry;
};
} // namespace Softphone::CountryCode
