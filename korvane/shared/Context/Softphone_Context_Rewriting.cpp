#include "Context/Softphone_Context.h"
#include "CountryCode/CountryCode_CallingCodes.h"
#include "CountryCode/CountryCode_DefaultDetector.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "core/qor_incident.h"
#include "core/qor_time_platform.h"

namespace Softphone
{
NumberRewriting::PersistentRewriter& Context::getNumberRewriter()
{
    if (!mNumberRewriter)
        mNumberRewriter = qor::auto_ptr<NumberRewriting::PersistentRewriter>(
            new NumberRewriting::PersistentRewriter(Folders::data(mApplicationId) / u"rewriting.xml",
                                                    Folders::bundle(mApplicationId) / u"rewritingDefaults.xml"));
    return *mNumberRewriter;
}

NumberRewriting::PersistentRewriter& Context::getCountryCodeRewriter()
{
    if (!mCountryCodeRewriter)
        mCountryCodeRewriter = qor::auto_ptr<NumberRewriting::PersistentRewriter>(
            new NumberRewriting::PersistentRewriter(Folders::data(mApplicationId) / u"ccmatching.xml",
                                                    Folders::bundle(mApplicationId) / u"ccmatchingDefaults.xml"));
    return *mCountryCodeRewriter;
}

void Context::createCountryCodeDetector()
{
    if (mCountryCodeDetector)
        return;
    if (!getCountryCodeRewriter().reload())
        Incident::report("Unable to load the country-code matching rules", qor::incident::level::warning,
                         mCountryCodeRewriter->loadFailure());
    const PreferenceKeys::Keys* keys = getPreferenceKeys();
    mCountryCodeDetector = qor::auto_ptr<CountryCode::Detector>(new CountryCode::DefaultDetector(
        *mCountryCodeRewriter, keys ? keys->iddFormattingMap.get() : CountryCode::defaultIddFormattingMap()));
}
} // namespace Softphone
