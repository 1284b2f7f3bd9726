// Web callback agents without a provider: the callee's form, the choice of the agent kind for an account, the
// callback page's address, the reading of both providers' answers, and the starts that must refuse.
#include "Registrator_TestEngine.h"
#include "WebService_TestOutcomes.h"

#include "WebService/WebCallback_Agent.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::WebCallback;
using Registrator::test::ref;
using Registrator::test::text;
using Registrator::test::Values;

qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(ref(xml))) << xml;
    return out;
}

using Softphone::WebService::test::Outcomes;

TEST(WebCallbackNumbers, BothProvidersSendTheCalleeWithoutOneLeadingPlusOrDoubleZero)
{
    const qor::xml::tree account = parsed("<account><host>example-betamax</host><username>u</username>"
                                          "<password>p</password><callbackNumber>1</callbackNumber></account>");
    const std::pair<const char*, const char*> cases[] = {
        {"+4930123", "4930123"},  {"004930123", "4930123"}, {"+004930123", "004930123"},
        {"04930123", "04930123"}, {"4930123", "4930123"},   {"0", "0"},
    };
    for (const auto& [number, sent] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(text(providerNumber(number)), sent);
        const std::string url = text(Agents::Betamax::pageUrl(account, number));
        EXPECT_EQ(url.substr(url.find("&to=") + 4), sent);
        const qor::xml::tree request = parsed(text(Agents::Pennytel::requestText(account, number)));
        const qor::xml::tree* leg2 = request.children.find_path("soap:Body", "triggerCallback", "leg2");
        ASSERT_NE(leg2, nullptr);
        EXPECT_EQ(text(leg2->text), sent);
    }
}

TEST(WebCallbackPage, TheAddressIsTheLowerCasedHostWithoutSipAndTheEncodedValues)
{
    const qor::xml::tree account = parsed("<account><host>SIP.Example-Betamax</host><username>al ice</username>"
                                          "<password>p&amp;w=1/%~*'()</password>"
                                          "<callbackNumber>+49 30 1</callbackNumber></account>");
    EXPECT_EQ(text(Agents::Betamax::pageUrl(account, "+4930999")),
              "https://www.example-betamax/myaccount/makecall.php?username=al%20ice&password=p%26w%3D1%2F%25~*'()"
              "&from=%2B49%2030%201&to=4930999");
    // Only a leading "sip." goes.
    const qor::xml::tree other = parsed("<account><host>voip.sip.example-betamax</host></account>");
    EXPECT_EQ(text(Agents::Betamax::pageUrl(other, "1")),
              "https://www.voip.sip.example-betamax/myaccount/makecall.php?username=&password=&from=&to=1");
}

TEST(WebCallbackAnswers, ThePageSucceedsOnlyWithAResultOfExactlySuccess)
{
    const std::pair<const char*, bool> cases[] = {
        {"<response><result>success</result></response>", true},
        {"<?xml version=\"1.0\"?>\n<r><other>x</other><result>success</result><result>no</result></r>", true},
        {"<r><result>succ<![CDATA[ess]]></result></r>", true},
        {"<r><result>success </result></r>", false},
        {"<r><result> success</result></r>", false},
        {"<r><result>Success</result></r>", false},
        {"<r><result>failure</result><result>success</result></r>", false},
        {"<r><x><result>success</result></x></r>", false},
        {"<result>success</result>", false},
        {"<r><result>success</result>", false},
        {"success", false},
        {"", false},
    };
    for (const auto& [body, ok] : cases)
        EXPECT_EQ(isBetamaxSuccess(body), ok) << body;
}

TEST(WebCallbackAnswers, TheSoapServiceReportsItsFaultStringUnderAnyEnvelopePrefix)
{
    struct Case
    {
        const char* body;
        bool xml;
        const char* fault;
    };
    const Case cases[] = {
        {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
         "<faultcode>soap:Client</faultcode><faultstring>Invalid leg2</faultstring></soap:Fault></soap:Body>"
         "</soap:Envelope>",
         true, "Invalid leg2"},
        {"<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><S:Fault>"
         "<faultstring>Bad &amp; late</faultstring></S:Fault></S:Body></S:Envelope>",
         true, "Bad & late"},
        {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><r xmlns=\"urn:p\">"
         "true</r></soap:Body></soap:Envelope>",
         true, ""},
        {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
         "<faultstring></faultstring></soap:Fault></soap:Body></soap:Envelope>",
         true, ""},
        // Another namespace is not the envelope's.
        {"<soap:Envelope xmlns:soap=\"urn:other\"><soap:Body><soap:Fault><faultstring>x</faultstring>"
         "</soap:Fault></soap:Body></soap:Envelope>",
         true, ""},
        {"not xml", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        qor::string fault("left over");
        EXPECT_EQ(readPennytelAnswer(c.body, fault), c.xml) << c.body;
        EXPECT_EQ(text(fault), c.fault) << c.body;
    }
}

TEST(WebCallbackRequest, TheSoapCallCarriesTheAccountsValuesWithTheirTypes)
{
    const qor::xml::tree account = parsed("<account><username>a&lt;b</username><password>p&amp;q</password>"
                                          "<callbackNumber>+441</callbackNumber></account>");
    const std::string request = text(Agents::Pennytel::requestText(account, "+4930"));
    ASSERT_EQ(request.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope ", 0), 0u) << request;
    EXPECT_NE(request.find("<triggerCallback xmlns=\"http://www.example-pennytel/\">"
                           "<id xsi:type=\"xsd:string\">a&lt;b</id><password xsi:type=\"xsd:string\">p&amp;q</password>"
                           "<leg1 xsi:type=\"xsd:string\">+441</leg1><leg2 xsi:type=\"xsd:string\">4930</leg2>"
                           "<date xsi:type=\"xsd:dateTime\">2000-01-01T00:00:00</date></triggerCallback>"),
              std::string::npos)
        << request;
}

struct WebCallbackChoice : ::testing::Test
{
    // The kind made for the account: "generic", "page", "soap" or "none".
    std::string madeFor(const Registrator::Account& account)
    {
        qor::auto_ptr<Agent> made = registrations().create(engine.context, account);
        if (dynamic_cast<Agents::GenericAgent*>(made.get()))
            return "generic";
        if (dynamic_cast<Agents::Betamax*>(made.get()))
            return "page";
        if (dynamic_cast<Agents::Pennytel*>(made.get()))
            return "soap";
        return made ? "other" : "none";
    }

    Registrator::test::Engine engine;
};

TEST_F(WebCallbackChoice, TheAccountsOwnServiceFirstThenTheProviderOfItsHost)
{
    struct Case
    {
        Values values;
        const char* made;
        bool available;
    };
    const Values wcb = {{"wcb_enabled", "1"}, {"wcb_Url", "https://cb.example.com/?to=%targetNumber%"}};
    const auto with = [](Values values, const Values& more) {
        values.insert(values.end(), more.begin(), more.end());
        return values;
    };
    const Case cases[] = {
        {with(wcb, {{"host", "sip.example-betamax"}, {"callbackNumber", "+491"}}), "generic", true},
        {with(wcb, {{"host", "example.com"}}), "generic", true},
        {{{"wcb_enabled", "1"}, {"host", "example.com"}}, "none", false},
        {{{"wcb_enabled", "0"}, {"wcb_Url", "https://cb.example.com/"}, {"host", "example.com"}}, "none", false},
        {{{"host", "SIP.EXAMPLE-BETAMAX"}, {"callbackNumber", "+491"}}, "page", true},
        {{{"host", "voip.example-callbackpage"}, {"callbackNumber", "+491"}}, "page", true},
        {{{"host", "sip.example-betamax"}}, "none", true},
        {{{"host", "sip.Example-Pennytel"}, {"callbackNumber", "+491"}}, "soap", true},
        {{{"host", "sip.example-pennytel"}}, "none", true},
        {{{"host", "example-betamax.com"}, {"callbackNumber", "+491"}}, "none", false},
        // The host part of the setting decides, as for the messaging transports: a port does not hide it.
        {{{"host", "sip.example-betamax:5060"}, {"callbackNumber", "+491"}}, "page", true},
        {{{"host", "sip.example-pennytel:5080"}, {"callbackNumber", "+491"}}, "soap", true},
        {{{"host", "notexample-pennytel"}, {"callbackNumber", "+491"}}, "none", false},
        {{{"host", "notexample-betamax"}, {"callbackNumber", "+491"}}, "none", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        const Registrator::Account account = engine.account("w" + std::to_string(index++), c.values);
        EXPECT_EQ(madeFor(account), c.made);
        EXPECT_EQ(isAvailable(account), c.available);
    }
}

TEST_F(WebCallbackChoice, AWinnerOfEqualOrderIsTriedFirstNextTime)
{
    const auto position = [](const Factories::Registration* wanted) {
        const qor::array_const_ref<const Factories::Registration*> entries = registrations().entries();
        for (int32_t i = 0; i < entries.size(); ++i)
            if (entries[i] == wanted)
                return i;
        return -1;
    };
    const auto servingEntry = [](const Registrator::Account& account) -> const Factories::Registration* {
        for (const Factories::Registration* entry : registrations().entries())
            if (entry->supports(account))
                return entry;
        return nullptr;
    };
    const Registrator::Account page = engine.account("p", {{"host", "example-betamax"}, {"callbackNumber", "1"}});
    const Registrator::Account soap = engine.account("s", {{"host", "example-pennytel"}, {"callbackNumber", "1"}});
    const Factories::Registration* pageEntry = servingEntry(page);
    const Factories::Registration* soapEntry = servingEntry(soap);
    ASSERT_TRUE(pageEntry && soapEntry);
    EXPECT_EQ(registrations().entries()[0]->priority, 100);

    EXPECT_EQ(madeFor(soap), "soap");
    EXPECT_LT(position(soapEntry), position(pageEntry));
    EXPECT_EQ(madeFor(page), "page");
    EXPECT_LT(position(pageEntry), position(soapEntry));
    EXPECT_EQ(registrations().entries()[0]->priority, 100);
}

TEST_F(WebCallbackChoice, ProvidersRefuseWithoutACalleeOrAnAccountAndReleaseTheCompletion)
{
    engine.account("a", {{"host", "example-betamax"}, {"callbackNumber", "1"}});
    const qor::xml::tree none;
    struct Case
    {
        const char* account;
        const char* number;
    };
    for (const Case& c : {Case{"a", ""}, Case{"gone", "+491"}}) {
        SCOPED_TRACE(c.account + std::string(" ") + c.number);
        Agents::Betamax page(engine.context, c.account);
        Agents::Pennytel soap(engine.context, c.account);
        for (Agent* agent : std::initializer_list<Agent*>{&page, &soap}) {
            Outcomes outcomes;
            EXPECT_FALSE(agent->start(c.number, outcomes.completion(), none));
            EXPECT_TRUE(outcomes.released());
            engine.run();
            EXPECT_TRUE(outcomes.heard.empty());
        }
    }
}

struct GenericAgentRuns : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
};

TEST_F(GenericAgentRuns, ASecondStartWhileTheFirstRunsIsRefusedAndItsCompletionReleased)
{
    // Nothing listens there: the first run ends in a failure of the transport.
    Softphone::WebService::Request request;
    const std::string url = "http://127.0.0.1:" + std::to_string(qor::test::free_port()) + "/wcb?to=%targetNumber%";
    request.url = Registrator::test::ref(url);
    request.complete();
    Agents::GenericAgent agent(communicator, request, {});
    const qor::xml::tree none;
    Outcomes first;
    Outcomes second;
    ASSERT_TRUE(agent.start("+4930", first.completion(), none));
    EXPECT_FALSE(agent.start("+4931", second.completion(), none));
    EXPECT_TRUE(second.released());
    ASSERT_TRUE(qor::test::pump_until([&] { return !first.heard.empty(); }));
    EXPECT_EQ(first.heard.size(), 1u);
    EXPECT_EQ(first.heard[0].rfind("failed", 0), 0u) << first.heard[0];
    EXPECT_TRUE(second.heard.empty());

    // Idle again, and a cancelled run reports nothing.
    Outcomes third;
    ASSERT_TRUE(agent.start("+4932", third.completion(), none));
    agent.cancel();
    EXPECT_TRUE(third.released());
    qor::message_loop::run_for(100);
    EXPECT_TRUE(third.heard.empty());
}
} // namespace
