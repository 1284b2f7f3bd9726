// The phone-number wizard's two screens, offscreen: the country picker and the number field, the confirmation against
// a python3 stand-in of the service, and the PIN step over scripted downloads with its countdown, codes, states and
// provisioning links.
#include "EventLoopJoin.h"
#include "Provisioning/WizardPhoneNumber.h"
#include "Provisioning/WizardPhoneNumberScreen.h"
#include "Provisioning/WizardPinScreen.h"
#include "ProvisioningScreenTestSupport.h"
#include "Utils/QtText.h"
#include "Widgets/CountryPicker/CountryPickerModel.h"
#include "Widgets/IconLineEdit.h"
#include "core/qor_message_loop.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;
using softphone_test::waitFor;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

template <typename T = QWidget>
T* part(const QWidget* screen, const char* name)
{
    T* found = screen->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QLineEdit* input(const QWidget* screen, const char* name)
{
    return part<IconLineEdit>(screen, name)->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
}

std::string prefixShown(const QWidget* screen)
{
    return part<IconLineEdit>(screen, "phone_input")
        ->findChild<QLineEdit*>(QStringLiteral("prefix"))
        ->text()
        .toStdString();
}

std::string tr(const char* key, const QStringList& arguments = {})
{
    return GuiTranslate::translate(key, arguments).toStdString();
}

// The default locale for one test.
class DefaultLocale
{
public:
    explicit DefaultLocale(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~DefaultLocale() { QLocale::setDefault(mBefore); }

private:
    QLocale mBefore;
};

// The build's demo settings for one test.
class DemoBuild
{
public:
    explicit DemoBuild(WizardPhoneNumber::DemoSettings settings) : mBefore(WizardPhoneNumber::demoSettings())
    {
        WizardPhoneNumber::setDemoSettings(std::move(settings));
    }
    ~DemoBuild() { WizardPhoneNumber::setDemoSettings(mBefore); }

private:
    WizardPhoneNumber::DemoSettings mBefore;
};

class WizardScreenTest : public softphone_test::ProvisioningScreenFixture
{
protected:
    ~WizardScreenTest() override { numberScreen.reset(); }

    WizardPhoneNumberScreen& makeNumberScreen(const std::string& elements)
    {
        numberScreen =
            std::make_unique<WizardPhoneNumberScreen>(describe("<initialScreen>" + elements + "</initialScreen>"));
        numberScreen->show();
        return *numberScreen;
    }
    // A PIN step as the number screen opens it, with the values it hands on.
    WizardPinScreen& makePinScreen(const std::string& elements, const char* number = "+420123456", bool star = false,
                                   const qor::xml::tree& response = {})
    {
        makeNumberScreen(elements);
        numberScreen->hide();
        pinScreen = std::make_unique<WizardPinScreen>(numberScreen->sharedDescription(), numberScreen.get());
        pinScreen->setWizardValues(number, star, response);
        pinScreen->show();
        return *pinScreen;
    }
    std::string status() const { return part<QLabel>(pinScreen.get(), "pin_status_label")->text().toStdString(); }
    QPushButton* retry() const { return part<QPushButton>(pinScreen.get(), "is_wizard_retry"); }
    QPushButton* verify() const { return part<QPushButton>(pinScreen.get(), "is_wizard_verify"); }
    bool visible(const QWidget* screen, const char* name) const { return part(screen, name)->isVisibleTo(screen); }
    int countryRow(const char* iso) const
    {
        auto* model =
            static_cast<const CountryPickerModel*>(part<QComboBox>(numberScreen.get(), "countryComboBox")->model());
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->countryAt(row).isoCode() == QLatin1String(iso))
                return row;
        return -1;
    }

    // Declared first so that it goes last: the PIN step of a test's own making goes before its predecessor.
    std::unique_ptr<WizardPhoneNumberScreen> numberScreen;
    std::unique_ptr<WizardPinScreen> pinScreen;
};

TEST_F(WizardScreenTest, TheNumberFieldTakesDigitsAndStarsOnly)
{
    makeNumberScreen("");
    QTest::keyClicks(input(numberScreen.get(), "phone_input"), "12ab+3*4");
    EXPECT_EQ(input(numberScreen.get(), "phone_input")->text().toStdString(), "123*4");
}

TEST_F(WizardScreenTest, TheSystemsCountryIsSelectedAmongTheDocumentsCountriesAndAChangeShowsItsPrefix)
{
    DefaultLocale czech("cs_CZ");
    makeNumberScreen("");
    auto* box = part<QComboBox>(numberScreen.get(), "countryComboBox");
    const CountryPickerModel fullList;
    EXPECT_EQ(box->count(), fullList.rowCount());
    EXPECT_EQ(box->currentIndex(), countryRow("CZ"));
    EXPECT_EQ(prefixShown(numberScreen.get()), "+420");
    EXPECT_EQ(numberScreen->diallingPrefix().toStdString(), "+420");
    box->setCurrentIndex(countryRow("DE"));
    EXPECT_EQ(prefixShown(numberScreen.get()), "+49");

    makeNumberScreen("<supportedCountries>SK,CZ</supportedCountries>");
    box = part<QComboBox>(numberScreen.get(), "countryComboBox");
    ASSERT_EQ(box->count(), 2);
    // The picker's order, not the document's.
    EXPECT_EQ(countryRow("CZ"), 0);
    EXPECT_EQ(countryRow("SK"), 1);
    EXPECT_EQ(box->currentIndex(), 0);

    DefaultLocale german("de_DE");
    makeNumberScreen("<supportedCountries>SK</supportedCountries>");
    EXPECT_EQ(prefixShown(numberScreen.get()), "+421");
}

TEST_F(WizardScreenTest, WrongNumbersAndUnknownCountriesAreToldAndNothingIsSent)
{
    DefaultLocale czech("cs_CZ");
    makeNumberScreen("<confirmPhoneNumberServiceUrl>http://127.0.0.1:9/</confirmPhoneNumberServiceUrl>");
    answerNextBox("ok");
    part<QPushButton>(numberScreen.get(), "is_wizard_next")->click();
    QTest::keyClicks(input(numberScreen.get(), "phone_input"), "12");
    answerNextBox("ok");
    part<QPushButton>(numberScreen.get(), "is_wizard_next")->click();
    EXPECT_FALSE(visible(numberScreen.get(), "is_wizard_progress"));

    makeNumberScreen("<supportedCountries>XX</supportedCountries>");
    answerNextBox("ok");
    part<QPushButton>(numberScreen.get(), "is_wizard_next")->click();
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         tr("warning") + ": " + tr("please_enter_your_phone_number"),
                         tr("warning") + ": " + tr("please_enter_a_valid_phone_number"),
                         tr("warning") + ": " + tr("the_selected_country_is_not_supported_by"),
                     }));
    EXPECT_EQ(tr("please_enter_a_valid_phone_number"), "Please enter a valid phone number.");
    EXPECT_EQ(script.made, 0);
}

TEST_F(WizardScreenTest, ReturnOnTheWindowClicksNextWhenEnabledAndIsConsumedEitherWay)
{
    makeNumberScreen("");
    int clicks = 0;
    auto* next = part<QPushButton>(numberScreen.get(), "is_wizard_next");
    // Only the count matters here: no warning box opens.
    QObject::disconnect(next, nullptr, numberScreen.get(), nullptr);
    QObject::connect(next, &QPushButton::clicked, [&clicks] { ++clicks; });
    QTest::keyClick(numberScreen.get(), Qt::Key_Return);
    QTest::keyClick(numberScreen.get(), Qt::Key_Enter);
    EXPECT_EQ(clicks, 2);
    next->setEnabled(false);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(static_cast<QObject*>(numberScreen.get())->eventFilter(numberScreen.get(), &press));
    EXPECT_EQ(clicks, 2);
}

TEST_F(WizardScreenTest, TheCountdownOpensTheWayBackAtItsEndAndAtOnceForNoTimeLeft)
{
    const struct
    {
        const char* seconds;
        int start;
        int ticksUntilOpen;
    } rows[] = {{"5", 5, 6}, {"0", 30, 31}, {"-5", -5, 1}, {"1", 1, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        makePinScreen(std::string("<retrySeconds>") + row.seconds + "</retrySeconds>");
        EXPECT_EQ(pinScreen->remainingSeconds(), row.start);
        EXPECT_EQ(status(), tr("retry_in_n_second_s", {QString::number(row.start)}));
        EXPECT_FALSE(retry()->isEnabled());
        EXPECT_FALSE(part(pinScreen.get(), "pin_status_label")->isEnabled());
        std::vector<std::string> shown;
        for (int tick = 1; tick < row.ticksUntilOpen; ++tick) {
            pinScreen->updateRetryCountdown();
            shown.push_back(status());
            EXPECT_FALSE(retry()->isEnabled()) << tick;
        }
        pinScreen->updateRetryCountdown();
        EXPECT_TRUE(retry()->isEnabled());
        EXPECT_TRUE(part(pinScreen.get(), "pin_status_label")->isEnabled());
        EXPECT_EQ(status(), "");
        EXPECT_FALSE(pinScreen->findChild<QTimer*>()->isActive());
        if (row.start == 5) {
            EXPECT_EQ(shown,
                      (std::vector<std::string>{tr("retry_in_n_second_s", {"4"}), tr("retry_in_n_second_s", {"3"}),
                                                tr("retry_in_n_second_s", {"2"}), tr("retry_in_n_second_s", {"1"}),
                                                tr("retry_in_n_second_s", {"0"})}));
        }
        pinScreen.reset();
    }
    EXPECT_EQ(tr("retry_in_n_second_s", {"5"}), "Retry in 5 second(s)…");
}

TEST_F(WizardScreenTest, TheWayBackShowsTheNumberStepAndClosesThePinStep)
{
    makePinScreen("<retrySeconds>-1</retrySeconds>");
    pinScreen->updateRetryCountdown();
    retry()->click();
    EXPECT_TRUE(numberScreen->isVisible());
    EXPECT_FALSE(pinScreen->isVisible());
}

TEST_F(WizardScreenTest, TheCodesAreTheBuildsIdentifierWithTheStarAndTheDemoIdentifierForDemoNumbers)
{
    const struct
    {
        const char* number;
        bool star;
        bool demoEndpoint;
        const char* provisioningCode;
        const char* themeCode;
    } rows[] = {
        {"+420123456", false, false, "ACME", "ACME"},      {"+420123456", true, false, "ACME*", "ACME*"},
        {"+19093681234567", false, true, "APPLE", "ACME"}, {"+19093681234567", true, true, "APPLE", "ACME*"},
        {"+19093681234567", false, false, "ACME", "ACME"}, {"+420123456", false, true, "ACME", "ACME"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.number) + (row.star ? " star" : "") + (row.demoEndpoint ? " demo" : ""));
        DemoBuild build({row.demoEndpoint ? "http://127.0.0.1:9/demo" : "", "APPLE"});
        qor::xml::tree response;
        ASSERT_TRUE(response.parse(qor::array_const_ref<char>("<root><token>t1</token></root>")));
        makePinScreen("<cloudId>ACME</cloudId>", row.number, row.star, response);
        EXPECT_EQ(text(pinScreen->provisioningCode()), row.provisioningCode);
        EXPECT_EQ(text(pinScreen->themeCode()), row.themeCode);
        EXPECT_EQ(text(pinScreen->userName()), row.number);
        EXPECT_EQ(text(pinScreen->provisioningParameters().children.get("token").text), "t1");
        pinScreen.reset();
    }
    makePinScreen("<cloudId>ACME</cloudId>");
    input(pinScreen.get(), "pin_input")->setText(QStringLiteral("čí 12"));
    EXPECT_EQ(text(pinScreen->password()), "čí 12");
    EXPECT_EQ(input(pinScreen.get(), "pin_input")->echoMode(), QLineEdit::Password);
}

TEST_F(WizardScreenTest, AnEmptyPinIsToldAndAVerifyStopsTheCountdownForGoodEvenWhenItFails)
{
    makePinScreen("<cloudId>ACME</cloudId><retrySeconds>5</retrySeconds>");
    answerNextBox("ok");
    verify()->click();
    EXPECT_EQ(boxes, std::vector<std::string>{tr("warning") + ": " + tr("please_enter_the_pin_you_received_on")});
    EXPECT_TRUE(pinScreen->findChild<QTimer*>()->isActive());
    EXPECT_TRUE(retry()->isVisibleTo(pinScreen.get()));

    QTest::keyClicks(input(pinScreen.get(), "pin_input"), "9876");
    verify()->click();
    ASSERT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(script.starts[0].provisioningCode, "ACME");
    EXPECT_EQ(script.starts[0].userName, "+420123456");
    EXPECT_EQ(script.starts[0].password, "9876");
    EXPECT_FALSE(pinScreen->findChild<QTimer*>()->isActive());
    EXPECT_FALSE(retry()->isVisibleTo(pinScreen.get()));
    EXPECT_EQ(verify()->text().toStdString(), tr("cancel"));

    pump();
    EXPECT_TRUE(visible(pinScreen.get(), "is_wizard_progress"));
    EXPECT_EQ(part<QProgressBar>(pinScreen.get(), "is_wizard_progress")->value(), 0);
    EXPECT_FALSE(visible(pinScreen.get(), "shareLogsButton"));
    script.current->onProgress(0.456f);
    EXPECT_EQ(part<QProgressBar>(pinScreen.get(), "is_wizard_progress")->value(), 45);

    script.current->finish(DownloaderResult::NotFound);
    pump();
    EXPECT_FALSE(visible(pinScreen.get(), "is_wizard_progress"));
    EXPECT_TRUE(visible(pinScreen.get(), "shareLogsButton"));
    auto* label = part<QLabel>(pinScreen.get(), "pin_status_label");
    EXPECT_TRUE(label->property("IsErrorLabel").toBool());
    EXPECT_TRUE(label->isEnabled());
    EXPECT_FALSE(label->text().isEmpty());
    EXPECT_EQ(verify()->text().toStdString(), tr("verify"));
    EXPECT_FALSE(retry()->isVisibleTo(pinScreen.get()));

    // Return verifies again.
    QTest::keyClick(pinScreen.get(), Qt::Key_Return);
    EXPECT_EQ(script.starts.size(), 2u);
    script.current->finish(DownloaderResult::Success);
    EXPECT_EQ(verify()->text().toStdString(), tr("done"));
    EXPECT_FALSE(verify()->isEnabled());
}

TEST_F(WizardScreenTest, VerifyDuringADownloadCancelsItAndGoesBackToTheNumber)
{
    makeNumberScreen("<cloudId>ACME</cloudId>");
    QTest::keyClicks(input(numberScreen.get(), "phone_input"), "123456789");
    numberScreen->hide();
    pinScreen = std::make_unique<WizardPinScreen>(numberScreen->sharedDescription(), numberScreen.get());
    pinScreen->setWizardValues("+420123456789", false, {});
    pinScreen->show();
    QTest::keyClicks(input(pinScreen.get(), "pin_input"), "1");
    verify()->click();
    ASSERT_EQ(script.starts.size(), 1u);
    verify()->click();
    EXPECT_EQ(script.cancels, 1);
    EXPECT_TRUE(numberScreen->isVisible());
    EXPECT_FALSE(pinScreen->isVisible());
    EXPECT_EQ(input(numberScreen.get(), "phone_input")->text().toStdString(), "123456789");
}

TEST_F(WizardScreenTest, AProvisioningLinkVerifiesItsPasswordAsThePin)
{
    makePinScreen("<cloudId>ACME</cloudId>");
    pinScreen->onProvisioningCommand(QUrl(QStringLiteral("vqc://+420123:98%2076@acme")));
    ASSERT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(script.starts[0].password, "98 76");
    script.current->finish(DownloaderResult::NotFound);

    answerNextBox("ok");
    pinScreen->onProvisioningCommand(QUrl(QStringLiteral("vqc://+420123@acme")));
    EXPECT_EQ(boxes, std::vector<std::string>{tr("warning") + ": " + tr("please_enter_the_pin_you_received_on")});

    pinScreen->onProvisioningCommand(QUrl(QStringLiteral("vqc://a b:[")));
    EXPECT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(boxes.size(), 1u);
}

// The confirmation against the python3 stand-in of the service.
class WizardScreensPeers : public WizardScreenTest
{
protected:
    // The agents run on the base library's message loop, inside Qt's; the network goes and comes with it.
    WizardScreensPeers()
    {
        environment.reset();
        join.emplace();
        environment = std::make_unique<PreEngineNetworkEnvironment>();
    }
    ~WizardScreensPeers() override
    {
        numberScreen.reset();
        environment.reset();
        join.reset();
    }

    static qor::test::peer::settings standIn(std::vector<std::string> answers)
    {
        std::vector<std::string> command{
            "python3", std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/phone_confirmation.py",
            "{port}"};
        command.insert(command.end(), answers.begin(), answers.end());
        return {.command = std::move(command), .package = "python3"};
    }
    static std::string service(uint16_t port)
    {
        return "<confirmPhoneNumberServiceUrl>http://127.0.0.1:" + std::to_string(port) +
               "/confirm</confirmPhoneNumberServiceUrl><confirmPhoneNumberServicePostData>phone=%phoneNumber%&amp;"
               "country=%iso2%</confirmPhoneNumberServicePostData>";
    }
    void typeAndSend(const char* digits)
    {
        QLineEdit* field = input(numberScreen.get(), "phone_input");
        field->clear();
        QTest::keyClicks(field, digits);
        part<QPushButton>(numberScreen.get(), "is_wizard_next")->click();
    }

    qor::message_loop loop;
    std::optional<EventLoopJoin> join;
    DefaultLocale czech{"cs_CZ"};
};

TEST_F(WizardScreensPeers, ASuccessfulAnswerOpensThePinStepWithTheNumberTheStarAndTheAnswer)
{
    for (const char* code : {"200", "204", "304"}) {
        SCOPED_TRACE(code);
        qor::test::peer server(standIn({code}));
        QOR_START_PEER(server);
        makeNumberScreen("<cloudId>ACME</cloudId>" + service(server.port()));
        typeAndSend("123456789*");
        EXPECT_TRUE(visible(numberScreen.get(), "is_wizard_progress"));
        EXPECT_FALSE(visible(numberScreen.get(), "checkForUpdateContainer"));
        EXPECT_FALSE(visible(numberScreen.get(), "shareLogsButton"));
        ASSERT_TRUE(waitFor([&] { return numberScreen->pinScreen() != nullptr; })) << server.output();
        EXPECT_NE(server.output().find("request POST /confirm phone=%2B420123456789*&country=CZ"), std::string::npos)
            << server.output();
        WizardPinScreen* pin = numberScreen->pinScreen();
        EXPECT_FALSE(numberScreen->isVisible());
        EXPECT_FALSE(visible(numberScreen.get(), "is_wizard_progress"));
        EXPECT_TRUE(pin->isVisible());
        EXPECT_EQ(text(pin->phoneNumber()), "+420123456789");
        EXPECT_TRUE(pin->starFlag());
        EXPECT_EQ(text(pin->themeCode()), "ACME*");
        if (std::string(code) == "200") {
            EXPECT_EQ(text(pin->confirmationResponse().children.get("code").text), "200");
        }
        numberScreen.reset();
    }
}

TEST_F(WizardScreensPeers, AnyOtherAnswerOrNoServiceIsToldAndOffersTheProblemReport)
{
    for (const char* code : {"302", "500", "refused"}) {
        SCOPED_TRACE(code);
        qor::test::peer server(standIn({std::string(code) == "refused" ? "200" : code}));
        QOR_START_PEER(server);
        const uint16_t port = server.port();
        if (std::string(code) == "refused")
            server.stop();
        makeNumberScreen(service(port));
        boxes.clear();
        answerNextBox("ok", 500);
        typeAndSend("123456789");
        ASSERT_TRUE(waitFor([&] { return !boxes.empty(); })) << server.output();
        EXPECT_EQ(boxes, std::vector<std::string>{"Warning: Unable to verify the phone number."});
        EXPECT_EQ(numberScreen->pinScreen(), nullptr);
        EXPECT_TRUE(numberScreen->isVisible());
        EXPECT_TRUE(visible(numberScreen.get(), "shareLogsButton"));
        EXPECT_FALSE(visible(numberScreen.get(), "is_wizard_progress"));
        numberScreen.reset();
    }
}

TEST_F(WizardScreensPeers, ASecondNextAbandonsTheWaitingRequest)
{
    qor::test::peer server(standIn({"stall", "200"}));
    QOR_START_PEER(server);
    makeNumberScreen("<cloudId>ACME</cloudId>" + service(server.port()));
    typeAndSend("123456789");
    ASSERT_TRUE(waitFor([&] { return server.output().find("request") != std::string::npos; })) << server.output();
    typeAndSend("987654321");
    ASSERT_TRUE(waitFor([&] { return numberScreen->pinScreen() != nullptr; })) << server.output();
    ASSERT_TRUE(waitFor([&] { return server.output().find("closed") != std::string::npos; })) << server.output();
    WizardPinScreen* first = numberScreen->pinScreen();
    for (int i = 0; i < 20; ++i)
        pump();
    EXPECT_EQ(numberScreen->pinScreen(), first);
    EXPECT_EQ(text(first->phoneNumber()), "+420987654321");
    EXPECT_EQ(qor::test::occurrences(server.output(), "request POST"), 2u);
}
} // namespace
