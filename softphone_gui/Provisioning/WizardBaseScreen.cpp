/*
 * Stores the phone-number step's results for the PIN step; a false flag changes nothing.
 */
#include "Provisioning/WizardBaseScreen.h"

void WizardBaseScreen::setWizardValues(const qor::string& phoneNumber, bool starFlag, const qor::xml::tree& response)
{
    mPhoneNumber = phoneNumber;
    if (starFlag)
        mStarFlag = true;
    mConfirmationResponse = response;
}
