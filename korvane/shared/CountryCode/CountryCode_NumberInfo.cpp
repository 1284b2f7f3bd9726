/*
 * Sorts a dialled text into an address and, where a detector is at hand, a country. The public
 * constructors only settle the detector and the context, then hand over to the private one.
 */
#include "CountryCode/CountryCode_NumberInfo.h"

#include "Softphone/Softphone_Engine.h"

namespace Softphone::CountryCode
{
namespace
{
Detector* engineDetector() noexcept
{
    Engine* engine = Engine::current();
    return engine ? engine->getCountryCodeDetector() : nullptr;
}
} // namespace

NumberInfo::NumberInfo(qor::array_const_ref<char> dialled, Detector* detector) : NumberInfo(dialled, detector, nullptr)
{
}

NumberInfo::NumberInfo(qor::string dialled, Detector& detector, const NumberRewriting::Context* context)
    : NumberInfo(qor::array_const_ref<char>(dialled), &detector, context)
{
}

NumberInfo::NumberInfo(qor::string dialled) : NumberInfo(qor::array_const_ref<char>(dialled), engineDetector(), nullptr)
{
}

NumberInfo::NumberInfo(qor::array_const_ref<char> dialled, Detector* detector, const NumberRewriting::Context* context)
    : mAddress(qor::dialable_address::parse(dialled))
{
    // The detector is asked only about addresses of the number kind, and gets the parsed text
    // instead of the dialled one.
    if (detector && mAddress.kind() == qor::dialable_address::number)
        mHasCountry = detector->detect(mAddress.text(), mCountry, context);
    // Serves a failed lookup and also a country found without a display form.
    if (mCountry.formatted.empty())
        mCountry.formatted = dialled;
}
} // namespace Softphone::CountryCode
