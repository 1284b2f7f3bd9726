// The operator edition's layer of the product context: the free-number checker and the country-code detector over it
// while "quintrelSmartContacts" is on.
#pragma once

#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Context/Softphone_GuiContext.h"
#include "CountryCode/CountryCode_CallingCodes.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Quintrel/Quintrel_CountryCodeDetector.h"
#include "Quintrel/Quintrel_FreeNumberChecker.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_location.h"
#include "core/qor_shared_ptr.h"

namespace Softphone::Quintrel
{
// With "quintrelSmartContacts" on, one free-number checker, made on first use, is the engine's free-number source
// and the country-code detector's, and becoming active refreshes its list; off, the layers below answer. Main
// thread; owned like every context layer.
template <typename Base>
class ContextLayer : public Base
{
public:
    using Base::Base;

    Contacts::SmartContactsInterface& getFreeNumberChecker() override
    {
        if (FreeNumberChecker* checker = freeNumberChecker())
            return *checker;
        return Base::getFreeNumberChecker();
    }
    // The layers' detector, replaced by the operator's when the checker is there.
    void createCountryCodeDetector() override
    {
        Base::createCountryCodeDetector();
        if (!freeNumberChecker() || mDetectorInstalled)
            return;
        const PreferenceKeys::Keys* keys = this->getPreferenceKeys();
        this->setCountryCodeDetector(Gui::Allocation::make<CountryCode::Quintrel::CountryCodeDetector>(
            "quintrelCountryCodeDetector", QOR_LOCATION, mFreeNumberChecker, this->getCountryCodeRewriter(),
            keys ? keys->iddFormattingMap.get() : CountryCode::defaultIddFormattingMap()));
        mDetectorInstalled = true;
    }
    void applicationDidBecomeActive() override
    {
        Base::applicationDidBecomeActive();
        if (FreeNumberChecker* checker = freeNumberChecker())
            checker->refresh();
    }

    // Null while "quintrelSmartContacts" is off.
    FreeNumberChecker* freeNumberChecker()
    {
        const PreferenceKeys::Keys* keys = this->getPreferenceKeys();
        if (!mFreeNumberChecker && keys && keys->quintrelSmartContacts.get())
            mFreeNumberChecker = qor::shared_ptr<FreeNumberChecker>(
                Gui::Allocation::make<FreeNumberChecker>("quintrelFreeNumberChecker", QOR_LOCATION, *this));
        return mFreeNumberChecker.get();
    }

protected:
    // Shared with the detector the engine context owns.
    qor::shared_ptr<FreeNumberChecker> mFreeNumberChecker;
    bool mDetectorInstalled = false;
};
} // namespace Softphone::Quintrel
