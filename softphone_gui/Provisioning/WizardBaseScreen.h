// The values that pass from the phone-number step of the first-run wizard to its PIN step.
#pragma once

#include "Provisioning/BaseProvisioningScreen.h"

// Either step of the phone-number wizard: the confirmed number, whether it ended with "*", and the confirmation
// service's answer. Main thread; owned as its concrete screen is.
class WizardBaseScreen : public BaseProvisioningScreen
{
    Q_OBJECT

public:
    using BaseProvisioningScreen::BaseProvisioningScreen;

    // UTF-8: "+", the dialling code and the digits typed.
    const qor::string& phoneNumber() const { return mPhoneNumber; }
    bool starFlag() const { return mStarFlag; }
    const qor::xml::tree& confirmationResponse() const { return mConfirmationResponse; }

    // What the phone-number step hands on; once set, the star flag stays set.
    void setWizardValues(const qor::string& phoneNumber, bool starFlag, const qor::xml::tree& response);

protected:
    void setPhoneNumber(const qor::string& phoneNumber) { mPhoneNumber = phoneNumber; }
    void setStarFlag() { mStarFlag = true; }
    void setConfirmationResponse(const qor::xml::tree& response) { mConfirmationResponse = response; }

private:
    qor::string mPhoneNumber;
    bool mStarFlag = false;
    qor::xml::tree mConfirmationResponse;
};
