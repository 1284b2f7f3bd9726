// The phone-number wizard's rules: the number built from prefix and input, its checks and the confirmation request.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "WebService/WebService_Request.h"
#include "core/qor_string.h"
#endif

#include <QString>

class CountryPickerModel;

namespace WizardPhoneNumber
{
// A number as the wizard keeps it: "+", the dialling code and the digits typed, a trailing "*" taken off and flagged.
struct Number
{
    QString number;
    bool star = false;
};

// The demo endpoint and the demo cloud identifier of the build. A value.
struct DemoSettings
{
    // Empty: no number counts as a demo number.
    qor::string confirmationUrl;
    qor::string cloudId;
};

// The build's demo settings until `setDemoSettings` replaces them; main thread.
const DemoSettings& demoSettings();
void setDemoSettings(DemoSettings settings);

// The prefix followed by the input, "+" put in front when missing; a trailing "*" is removed and sets the flag.
Number build(const QString& prefix, const QString& input);
// What the confirmation service gets as "phoneNumber": the number, with "*" again when flagged.
QString parameterValue(const Number& number);
// The translation key of the warning for the input and the number built from it, or null when it may be sent: no
// digits typed, or a number shorter than 7 characters ("+" and dialling code included).
const char* warningKey(const QString& input, const Number& number);
// The two-letter code of the first row whose dialling code is the prefix without its "+"; empty when none matches
// or the prefix has no code.
QString iso2(const CountryPickerModel& model, const QString& prefix);
// Whether the number goes to the demo endpoint: it begins with "+1909368" and the endpoint is set.
bool isDemoNumber(const QString& number, const DemoSettings& settings);
// The request that confirms the number: the described one, or for a demo number the demo endpoint with the
// described body, POST when there is one, and nothing else.
Softphone::WebService::Request confirmationRequest(const Softphone::WebService::Request& described,
                                                   const QString& number, const DemoSettings& settings);
} // namespace WizardPhoneNumber
