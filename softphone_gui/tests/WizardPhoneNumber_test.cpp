// The phone-number wizard's rules: the number built from the dialling prefix and the typed digits, the star flag, the
// length check, the country code sent and the request that confirms a demo number.
#include "Provisioning/WizardPhoneNumber.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/QtText.h"
#include "Widgets/CountryPicker/CountryPickerModel.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Runs the WizardPhoneNumber functions on fixed inputs, following the wizard's path from typed
// text to request. The typed input and prefix become a number with a star flag, from which the
// parameter value and the warning are derived; the country code is looked up in the picker's
// model, and the confirmation request is either passed through or rebuilt for a demo number. Only
// the country test creates an offscreen application. The helper here copies a string by its stated
// length, so it does not rely on a terminator.
std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(WizardPhoneNumber, TheNumberIsThePrefixAndTheDigitsAndOnlyATrailingStarIsAFlag)
{
    // A null warning means that none is expected. The length check looks at the built number, not
    // the typed digits: "+11234" is too short and "+112345" passes, as does "+420123" with three
    // typed digits. Missing input has its own message, which also applies when a lone star leaves
    // no digits. A star in the middle stays in the number, and a prefix without a plus gets one.
    const struct
    {
        const char* prefix;
        const char* input;
        const char* number;
        bool star;
        const char* parameter;
        const char* warning;
    } rows[] = {
        {"+420", "123456789", "+420123456789", false, "+420123456789", nullptr},
        {"+420", "123", "+420123", false, "+420123", nullptr},
        {"+1", "1234", "+11234", false, "+11234", "please_enter_a_valid_phone_number"},
        {"+1", "12345", "+112345", false, "+112345", nullptr},
        {"+420", "", "+420", false, "+420", "please_enter_your_phone_number"},
        {"+420", "*", "+420", true, "+420*", "please_enter_your_phone_number"},
        {"+420", "123*", "+420123", true, "+420123*", nullptr},
        {"+420", "1*23", "+4201*23", false, "+4201*23", nullptr},
        {"420", "123", "+420123", false, "+420123", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.prefix) + " / " + row.input);
        const WizardPhoneNumber::Number built = WizardPhoneNumber::build(row.prefix, row.input);
        EXPECT_EQ(built.number.toStdString(), row.number);
        EXPECT_EQ(built.star, row.star);
        // The flag turns back into a trailing star: "+420123" with the flag set is sent as
        // "+420123*".
        EXPECT_EQ(WizardPhoneNumber::parameterValue(built).toStdString(), row.parameter);
        const char* warning = WizardPhoneNumber::warningKey(row.input, built);
        // Building a std::string from a null pointer is undefined, so null becomes empty text on
        // both sides.
        EXPECT_EQ(std::string(warning ? warning : ""), std::string(row.warning ? row.warning : ""));
    }
}

TEST(WizardPhoneNumber, TheCountryCodeIsTheFirstRowOfTheDiallingCodeWhicheverIsSelected)
{
    softphone_test::OffscreenApplication offscreen;
    CountryPickerModel model;
    QString firstWithOne;
    int rowsWithOne = 0;
    // The increment runs only for matching rows, so the loop counts them all but keeps the code of
    // the first alone.
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.countryAt(row).dialingCode() == QStringLiteral("1") && rowsWithOne++ == 0)
            firstWithOne = model.countryAt(row).isoCode();
    // With a single match, the first row could not be told from any other choice.
    ASSERT_GE(rowsWithOne, 2) << "the table shares +1 between countries";
    EXPECT_EQ(WizardPhoneNumber::iso2(model, QStringLiteral("+1")), firstWithOne);
    // The prefix carries a plus, while the model's dialling codes are stored without it.
    EXPECT_EQ(WizardPhoneNumber::iso2(model, QStringLiteral("+420")).toStdString(), "CZ");
    EXPECT_EQ(WizardPhoneNumber::iso2(model, QStringLiteral("+")).toStdString(), "");

    CountryPickerModel none;
    // A filter that matches nothing empties the model. The lookup sees only the filtered rows, so
    // even a code found above gives no country.
    none.filterCountries({QStringLiteral("no such code")});
    ASSERT_EQ(none.rowCount(), 0);
    EXPECT_EQ(WizardPhoneNumber::iso2(none, QStringLiteral("+420")).toStdString(), "");
}

TEST(WizardPhoneNumber, ADemoNumberGoesToTheDemoEndpointOnlyWhenTheBuildSetsOne)
{
    // Nearly every field gets a distinct value, so that one carried over by mistake shows up
    // below. The content type stays unset until the second request.
    Softphone::WebService::Request described;
    described.url = "https://confirm.example/%phoneNumber%";
    described.postData = "phone=%phoneNumber%&iso2=%iso2%";
    described.customHeaders = "X-Key: secret";
    described.authUsername = "user";
    described.authPassword = "pass";
    described.badTokenStatusCode = "401";
    described.method = Softphone::WebService::Method::Put;
    described.timeout = 20;
    described.logging = Softphone::WebService::LogLevel::Full;
    described.valid = true;

    const WizardPhoneNumber::DemoSettings set{"https://demo.example/confirm", "APPLE"};
    const WizardPhoneNumber::DemoSettings unset{"", "APPLE"};
    const QString demo = QStringLiteral("+19093681234567");

    EXPECT_TRUE(WizardPhoneNumber::isDemoNumber(demo, set));
    EXPECT_FALSE(WizardPhoneNumber::isDemoNumber(demo, unset));
    // Differs from the demo number in one digit, 7 instead of 8, and is an ordinary number even
    // with an endpoint set.
    EXPECT_FALSE(WizardPhoneNumber::isDemoNumber(QStringLiteral("+19093671234567"), set));
    // Without an endpoint, or with an ordinary number, the described request comes back unchanged
    // in all compared fields.
    EXPECT_TRUE(WizardPhoneNumber::confirmationRequest(described, demo, unset) == described);
    EXPECT_TRUE(WizardPhoneNumber::confirmationRequest(described, QStringLiteral("+420123456"), set) == described);

    const Softphone::WebService::Request request = WizardPhoneNumber::confirmationRequest(described, demo, set);
    EXPECT_EQ(text(request.url), "https://demo.example/confirm");
    // The body is kept with its placeholders unfilled; filling them in is not part of this
    // function.
    EXPECT_EQ(text(request.postData), "phone=%phoneNumber%&iso2=%iso2%");
    EXPECT_EQ(text(request.contentType), "application/x-www-form-urlencoded");
    // Headers and credentials described for the usual endpoint are not carried over to the demo
    // one.
    EXPECT_EQ(text(request.customHeaders), "");
    EXPECT_EQ(text(request.authUsername), "");
    EXPECT_EQ(text(request.authPassword), "");
    EXPECT_EQ(text(request.badTokenStatusCode), "");
    EXPECT_EQ(request.method, Softphone::WebService::Method::Post);
    EXPECT_EQ(request.timeout, 0);
    EXPECT_EQ(request.logging, Softphone::WebService::LogLevel::Debug);
    EXPECT_TRUE(request.valid);

    // A content type that is given wins over the form default, and an empty body turns the method
    // from Post to Get, whatever method was described.
    described.contentType = "application/json";
    described.postData = "";
    const Softphone::WebService::Request get = WizardPhoneNumber::confirmationRequest(described, demo, set);
    EXPECT_EQ(text(get.contentType), "application/json");
    EXPECT_EQ(get.method, Softphone::WebService::Method::Get);
}

TEST(WizardPhoneNumber, TheBuildsDemoSettingsAreNoEndpointAndTheDemoIdentifier)
{
    // Checks the values demoSettings() itself returns, where the test above passes its own; a
    // build with other settings fails here.
    EXPECT_EQ(text(WizardPhoneNumber::demoSettings().confirmationUrl), "");
    EXPECT_EQ(text(WizardPhoneNumber::demoSettings().cloudId), "APPLE");
}
} // namespace
