/*
 * Turns a dialling prefix and typed digits into the number to confirm, judges it and picks the
 * request that carries it. The screen calls iso2() and build() first, then warningKey() on the
 * result and finally confirmationRequest(). Apart from the demo settings, which live in one
 * function-local static, the functions work on their arguments alone.
 */
#include "Provisioning/WizardPhoneNumber.h"

#include "Widgets/CountryPicker/CountryPickerModel.h"

#include <utility>

namespace WizardPhoneNumber
{
namespace
{
// The build settings of the same names.
DemoSettings& currentDemoSettings()
{
    // Filled from the build's macros on first use; a reference from demoSettings() sees a later
    // replacement, since it refers to this one object.
    static DemoSettings settings{qor::string(SOFTPHONE_DEMO_CONFIRMATION_URL), qor::string(SOFTPHONE_DEMO_CLOUD_ID)};
    return settings;
}

// The smallest number sent: "+", a three-digit dialling code and three digits.
constexpr int shortestNumber = 7;
} // namespace

const DemoSettings& demoSettings()
{
    return currentDemoSettings();
}

void setDemoSettings(DemoSettings settings)
{
    currentDemoSettings() = std::move(settings);
}

Number build(const QString& prefix, const QString& input)
{
    Number built;
    built.number = prefix + input;
    if (!built.number.startsWith(QLatin1Char('+')))
        built.number.prepend(QLatin1Char('+'));
    // With "+1" and "12345*", the joined "+112345*" becomes "+112345" with the flag set.
    if (built.number.endsWith(QLatin1Char('*'))) {
        built.star = true;
        built.number.chop(1);
    }
    return built;
}

QString parameterValue(const Number& number)
{
    return number.star ? number.number + QLatin1Char('*') : number.number;
}

const char* warningKey(const QString& input, const Number& number)
{
    // The star is dropped here too, so a lone "*" counts as nothing typed.
    QString typed = input;
    if (typed.endsWith(QLatin1Char('*')))
        typed.chop(1);
    if (typed.isEmpty())
        return "please_enter_your_phone_number";
    // "+49" with "123" makes 6 characters and is refused; with "1234" it makes 7 and passes.
    if (number.number.size() < shortestNumber)
        return "please_enter_a_valid_phone_number";
    return nullptr;
}

QString iso2(const CountryPickerModel& model, const QString& prefix)
{
    const QString code = prefix.startsWith(QLatin1Char('+')) ? prefix.mid(1) : prefix;
    // A country without a dialling code cannot confirm a number.
    if (code.isEmpty())
        return {};
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.countryAt(row).dialingCode() == code)
            return model.countryAt(row).isoCode();
    return {};
}

bool isDemoNumber(const QString& number, const DemoSettings& settings)
{
    return !settings.confirmationUrl.empty() && number.startsWith(QStringLiteral("+1909368"));
}

Softphone::WebService::Request confirmationRequest(const Softphone::WebService::Request& described,
                                                   const QString& number, const DemoSettings& settings)
{
    if (!isDemoNumber(number, settings))
        return described;
    // Starts from a blank request, so only the body and content type of the described one carry
    // over; an empty body turns it into a GET.
    Softphone::WebService::Request demo;
    demo.url = settings.confirmationUrl;
    demo.postData = described.postData;
    demo.contentType =
        described.contentType.empty() ? qor::string("application/x-www-form-urlencoded") : described.contentType;
    demo.method = demo.postData.empty() ? Softphone::WebService::Method::Get : Softphone::WebService::Method::Post;
    demo.timeout = 0;
    demo.logging = Softphone::WebService::LogLevel::Debug;
    demo.valid = true;
    return demo;
}
} // namespace WizardPhoneNumber
