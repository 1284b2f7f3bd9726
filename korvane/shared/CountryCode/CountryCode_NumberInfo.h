// What a dialled text is: its dialable address and, for a number the detector recognises, its country.
#pragma once

#include "CountryCode/CountryCode_Detector.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_dialable_address.h"

namespace Softphone::CountryCode
{
// What a dialled text is: its dialable address and, for a number the detector recognises, its country. Its display
// form is the text as given when nothing formatted it. A value, made on the engine's loop thread for its caller.
class NumberInfo
{
public:
    // A null detector looks for no country.
    NumberInfo(qor::array_const_ref<char> dialled, Detector* detector);
    // A null context stands for the engine's current one.
    NumberInfo(qor::string dialled, Detector& detector, const NumberRewriting::Context* context);
    // With the engine's detector; none (no engine, or no detector yet) looks for no country.
    explicit NumberInfo(qor::string dialled);

    const qor::dialable_address& address() const noexcept { return mAddress; }
    // Whether the detector found the number's country, and which.
    bool hasCountry() const noexcept { return mHasCountry; }
    const CountryInfo& country() const noexcept { return mCountry; }

private:
    NumberInfo(qor::array_const_ref<char> dialled, Detector* detector, const NumberRewriting::Context* context);

    qor::dialable_address mAddress;
    bool mHasCountry = false;
    CountryInfo mCountry;
};
} // namespace Softphone::CountryCode
