// The three SMS gateways: the request each builds for one recipient, and what each reads from the replies; one
// table per gateway.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Gateways.h"
#include "WebService/WebService_RequestLog.h"
#include "WebService/WebService_UrlTemplate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
using Softphone::WebService::Method;
using Softphone::WebService::Request;
using Softphone::WebService::Response;
namespace Gateways = Softphone::Messaging::OutgoingTransport;

// A gateway serving one recipient of a message, its request and reply reading open to the test.
template <typename Gateway>
class Exposed final : public Gateway
{
public:
    using Gateway::Gateway;
    using Gateway::prepareHttpClient;
    using Gateway::processSendResponse;
    using Gateway::sendRequest;

    // Puts the gateway into the state a request is built from: one current message and exactly one
    // pending recipient. It has to run before sendRequest; a second call drops the recipient of
    // the first.
    void serve(MessagePointer message, const char* address)
    {
        // The base class depends on the template parameter, so its members are found only through
        // "this->"; a bare mCurrentMessage would not compile.
        this->mCurrentMessage = std::move(message);
        this->mPendingRecipients.clear();
        typename Gateway::PendingRecipient recipient;
        recipient.address = address;
        this->mPendingRecipients.push_back(recipient);
    }
};

// The parts follow the order of an HTTP reply: version, status, reason, headers, body. The status
// is passed as text, and the content type is the one header a reply carries.
Response reply(const char* status, const char* reason, const char* contentType, const std::string& body)
{
    qor::array<Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string(contentType)});
    qor::array<unsigned char> bytes;
    // Each character goes through unsigned char, so that a byte above 127 keeps its value where
    // char is signed.
    for (const char c : body)
        bytes.push_back(static_cast<unsigned char>(c));
    return Response(qor::string("HTTP/1.1"), qor::string(status), qor::string(reason), std::move(headers),
                    std::move(bytes));
}

// One reply and what the gateway makes of it.
struct Reply
{
    const char* status;
    const char* reason;
    const char* type;
    std::string body;
    // Written in the form outcome() makes: "sent" or "failed [last error]", then " refresh a1" for
    // each balance refresh asked for.
    std::string outcome;
};

// What the web-service agent sends of a template: it must be the text the gateway built, nothing expanded.
std::string expanded(const qor::string& templateText)
{
    // The tree is empty and offers no values. Text that merely looks like a placeholder has to
    // survive: the %x% inside the first Betamax password must come out as %25x%25.
    return text(Softphone::WebService::replaceUrlParameters(templateText, true, Softphone::WebService::Encoding::Url,
                                                            qor::xml::tree(), nullptr));
}

// The request as the web-service agent's log would write it, whatever its level.
std::string logged(const std::string& sent)
{
    return text(Softphone::WebService::maskSecretFields(qor::array_const_ref<char>(sent.data(), int32_t(sent.size()))));
}

// Holds what a gateway is given by pointer or reference (account, storage, host) and builds a new
// account and gateway on each make(). A test then serves a message and looks at the request, or
// hands replies to expectOutcomes().
struct Gateways_ : ::testing::Test
{
    // The id has to match the account that make() creates and the accountId that message() sets.
    Gateways_() { host.agents.push_back("a1"); }

    // Further arguments go on to the gateway's constructor after the storage and the account, such
    // as the bool that selects Pennytel's form or SOAP call. The returned reference holds until
    // the next make(), which deletes this gateway.
    template <typename Gateway, typename... Arguments>
    Exposed<Gateway>& make(Registrator::test::Values values, Arguments... arguments)
    {
        // The account turns "+1" into "001", so that both rewriting steps show.
        account = std::make_unique<Registrator::Account>(
            engine.account("a1", values, {Softphone::Messaging::test::plusOneRewriting}));
        host.account = account.get();
        // A second pointer of the exact type is kept, because the owner below knows the gateway
        // only as Base and does not show the members Exposed opens.
        auto* made = new Exposed<Gateway>(&storage, *account, arguments...);
        made->setHost(&host);
        transport.reset(made);
        return *made;
    }
    // The remote user set here appears in none of the expected requests: the address handed to
    // serve() is the one a request goes to.
    MessagePointer message(const char* body)
    {
        MessagePointer made(Event::create(EventType::message));
        made->direction = Direction::outgoing;
        made->accountId = "a1";
        made->streamKey = "single:x";
        made->addRemoteUser(userAt("sip:x@example.com"));
        made->attributes.setText("body", body);
        return made;
    }
    // The reply read: the outcome, the last error and the balance refreshes it asked for.
    template <typename Gateway>
    std::string outcome(Exposed<Gateway>& gateway, Response response)
    {
        // Cleared for each reply, so that a refresh asked for by an earlier one is not counted
        // again.
        host.refreshes.clear();
        // The last error stands until the next request starts, so that only a failure's own counts.
        std::string out =
            gateway.processSendResponse(response) ? "sent" : "failed [" + text(gateway.getLastError()) + "]";
        // As each refresh is appended, an expected text without one also checks that none was
        // asked for, and a refresh asked for twice would show twice.
        for (const std::string& id : host.refreshes)
            out += " refresh " + id;
        return out;
    }
    // The replies pass through one gateway in turn with no request between them, so a failure has
    // to replace the last error of the failure before it.
    template <typename Gateway>
    void expectOutcomes(Exposed<Gateway>& gateway, std::initializer_list<Reply> replies)
    {
        for (const Reply& r : replies) {
            SCOPED_TRACE(r.body);
            EXPECT_EQ(outcome(gateway, reply(r.status, r.reason, r.type, r.body)), r.outcome);
        }
    }

    Registrator::test::Engine engine;
    TestStorage storage;
    TestHost host;
    std::unique_ptr<Registrator::Account> account;
    // Declared last and therefore destroyed first, while the account, the host and the storage it
    // was given still exist.
    std::unique_ptr<Gateways::Base> transport;
};

TEST_F(Gateways_, BetamaxSendsEveryFieldInTheQueryOfOneGetAndReadsTheXmlResult)
{
    struct Case
    {
        const char* name;
        Registrator::test::Values account;
        // The recipient before any rewriting, as serve() receives it.
        const char* recipient;
        const char* body;
        const char* url;
    };
    const Case cases[] = {
        {"the domain without its prefix, the user name as sender, a phone number rewritten twice",
         {{"host", "SIP.Example"}, {"username", "u1"}, {"password", "p&w %x%"}, {"userCallerId", ""}},
         "+1 (555) 0100",
         "a b&c *d*",
         "https://www.example/myaccount/sendsms.php?username=u1&password=p%26w%20%25x%25&from=u1&to=0015550100"
         "&text=a%20b%26c%20*d*"},
        {"the caller id as sender, a SIP address as it is",
         {{"host", "Example-Betamax"}, {"username", "u1"}, {"password", "p"}, {"userCallerId", "+44 1"}},
         "sip:bob@example.com",
         "x+y=z",
         "https://www.example-betamax/myaccount/sendsms.php?username=u1&password=p&from=%2B44%201"
         "&to=sip:bob@example.com&text=x%2By%3Dz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& gateway = make<Gateways::Betamax>(c.account);
        // One recipient for each request, which is why serve() never queues more.
        EXPECT_EQ(gateway.maxRecipientCount(), 1u);
        gateway.serve(message(c.body), c.recipient);
        const Request request = gateway.sendRequest();
        EXPECT_TRUE(request.valid);
        EXPECT_EQ(request.method, Method::Get);
        EXPECT_EQ(expanded(request.url), c.url);
        EXPECT_TRUE(request.postData.empty());
        // Each of the two searches fits one case: the second account's password is followed
        // directly by "&", while the first one's continues with "%26". Together they show that
        // neither password reaches the log.
        EXPECT_EQ(logged(c.url).find("password=p&"), std::string::npos) << logged(c.url);
        EXPECT_EQ(logged(c.url).find("password=p%"), std::string::npos) << logged(c.url);
    }

    auto& gateway = make<Gateways::Betamax>({{"host", "sip.example-betamax"}});
    EXPECT_EQ(text(gateway.getDomain()), "example-betamax");
    // A result of 1 means sent, even under status 304. Any other result fails with "result:
    // description", which is "[: ]" when both elements are missing. A body that is not XML becomes
    // the error text itself.
    expectOutcomes(
        gateway,
        {
            {"200", "OK", "text/xml", "<r><result>1</result><description>ok</description></r>", "sent refresh a1"},
            {"304", "Not Modified", "text/xml", "<r><result>1</result></r>", "sent refresh a1"},
            {"200", "OK", "text/xml", "<r><result>7</result><description>No credit</description></r>",
             "failed [7: No credit]"},
            {"200", "OK", "text/xml", "<r/>", "failed [: ]"},
            {"200", "OK", "text/plain", "no document", "failed [no document]"},
            {"500", "Server Error", "text/plain", "broken", "failed [broken]"},
        });
}

TEST_F(Gateways_, PennytelPostsTheFormOrTheSoapCallAndReadsTheStatusOrTheFault)
{
    // The "&" in the password shows which escaping was applied: "%26" in the form, "&amp;" in the
    // SOAP envelope.
    const Registrator::test::Values values{
        {"host", "sip.example-pennytel"}, {"username", "u1"}, {"password", "p&w"}, {"userCallerId", ""}};
    auto& form = make<Gateways::Pennytel>(values, true);
    form.serve(message("a b&c"), "+1 (555) 0100");
    Request request = form.sendRequest();
    EXPECT_TRUE(request.valid);
    EXPECT_EQ(request.method, Method::Post);
    EXPECT_EQ(expanded(request.url), "https://sms.example-pennytel/sms");
    EXPECT_EQ(text(request.contentType), "application/x-www-form-urlencoded");
    // With an empty userCallerId the sender field stays empty; unlike Betamax, the user name does
    // not take its place.
    EXPECT_EQ(expanded(request.postData), "user=u1&password=p%26w&sender=&destination=0015550100&text=a%20b%26c");
    qor::network::http::client_options options;
    form.prepareHttpClient(options);
    // value_of gives null for a header that is absent, which differs from one present with an
    // empty value, as the SOAP half expects below.
    EXPECT_EQ(options.request_options.default_headers.value_of("Accept"), nullptr);
    EXPECT_EQ(options.request_options.default_headers.value_of("SOAPAction"), nullptr);

    // The body plays no part here: any text under 200 counts as sent, and a failure reports the
    // reason phrase, so 302 gives "Found".
    expectOutcomes(form, {
                             {"200", "OK", "text/html", "anything at all", "sent refresh a1"},
                             {"302", "Found", "text/html", "", "failed [Found]"},
                             {"500", "Server Error", "text/xml", "<fault/>", "failed [Server Error]"},
                         });

    // This replaces the form gateway, so the reference "form" must not be used from here on.
    auto& soap = make<Gateways::Pennytel>(values, false);
    soap.serve(message("a b&c *x*"), "sip:bob@example.com");
    request = soap.sendRequest();
    EXPECT_EQ(request.method, Method::Post);
    EXPECT_EQ(expanded(request.url), "https://www.example-pennytel/pennytelapi/services/PennyTelAPI");
    EXPECT_EQ(text(request.contentType), "text/xml; charset=utf-8");
    const std::string envelope = expanded(request.postData);
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // envelope begins with the declaration.
    EXPECT_EQ(envelope.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope ", 0), 0u) << envelope;
    // Searched as one piece, the text fixes the order of the elements as well as their types. The
    // date is a constant, not the time of sending.
    EXPECT_NE(envelope.find("<soap:Body><sendSMS xmlns=\"http://www.example-pennytel/\">"
                            "<id xsi:type=\"xsd:string\">u1</id><password xsi:type=\"xsd:string\">p&amp;w</password>"
                            "<type xsi:type=\"xsd:int\">1</type><to xsi:type=\"xsd:string\">sip:bob@example.com</to>"
                            "<message xsi:type=\"xsd:string\">a b&amp;c *x*</message>"
                            "<date xsi:type=\"xsd:dateTime\">2000-01-01T00:00:00</date></sendSMS></soap:Body>"),
              std::string::npos)
        << envelope;
    EXPECT_EQ(logged(envelope).find("p&amp;w"), std::string::npos) << logged(envelope);
    options = {};
    // An old value is planted first, to show that prepareHttpClient overwrites the header instead
    // of leaving what it finds.
    options.request_options.default_headers.set("SOAPAction", "old");
    soap.prepareHttpClient(options);
    // Asserted rather than expected, because the next line dereferences the pointer.
    ASSERT_NE(options.request_options.default_headers.value_of("SOAPAction"), nullptr);
    EXPECT_EQ(text(*options.request_options.default_headers.value_of("SOAPAction")), "");

    // The fault uses the namespace prefix "e" and the successful reply below uses "soap"; the
    // reader has to understand both.
    const std::string fault = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>"
                              "<faultcode>e:Server</faultcode><faultstring>Bad number</faultstring>"
                              "</e:Fault></e:Body></e:Envelope>";
    expectOutcomes(soap, {
                             // The response's own error text, which a SOAP body without a "message" leaves empty: never
                             // the fault.
                             {"500", "Server Error", "text/xml", fault, "failed []"},
                             {"200", "OK", "text/xml", fault, "failed [Bad number]"},
                             {"200", "OK", "text/xml",
                              "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                              "<sendSMSResponse/></soap:Body></soap:Envelope>",
                              "sent refresh a1"},
                             {"200", "OK", "text/xml", "not a document <", "failed [not a document <]"},
                         });
}

// The gateway sends a digest in place of the password. The known digests are checked first, so
// that the request below can use "abc" and expect a value already proven.
TEST_F(Gateways_, SipmePostsTheDigestOfThePasswordAndNeedsAResultCodeOfExactly200)
{
    // RFC 1321's vectors, and a password outside ASCII digested as its UTF-8 bytes.
    EXPECT_EQ(text(Gateways::Sipme::passwordHash("")), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ(text(Gateways::Sipme::passwordHash("abc")), "9098b617171e5464c43a69093fed6963");
    EXPECT_EQ(text(Gateways::Sipme::passwordHash("message digest")), "f96f29e1242dd8c5deea1f2da236645d");
    // A hex escape runs on until a character that is no hex digit. Here "s" and "r" end the two
    // escapes; a letter from a to f in their place would be taken into the byte.
    EXPECT_EQ(text(Gateways::Sipme::passwordHash("p\xc3\xa4ssw\xc3\xb6rd")), "1213a0aa8c6468a229ede7928e94c2ca");

    auto& gateway = make<Gateways::Sipme>({{"host", "example-sipme"}, {"username", "u 1"}, {"password", "abc"}});
    gateway.serve(message("a b&c"), "+1 (555) 0100");
    const Request request = gateway.sendRequest();
    EXPECT_TRUE(request.valid);
    EXPECT_EQ(request.method, Method::Post);
    EXPECT_EQ(expanded(request.url), "https://www.example-sipme/Tessaronsms.aspx");
    EXPECT_EQ(text(request.contentType), "application/x-www-form-urlencoded");
    EXPECT_EQ(expanded(request.postData),
              "from=u%201&to=0015550100&hash=9098b617171e5464c43a69093fed6963&message=a%20b%26c");
    // The digest has to be masked in the log just as a plain password would be.
    EXPECT_EQ(logged(expanded(request.postData)).find("9098b617171e5464c43a69093fed6963"), std::string::npos);

    // The code is compared as text, not as a number: "0200" and " 200" both fail, although each
    // would read as 200. A missing code fails too, with errorString as the error, or an empty
    // error when there is none.
    expectOutcomes(gateway,
                   {
                       {"200", "OK", "text/xml", "<r><resultCode>200</resultCode></r>", "sent refresh a1"},
                       {"200", "OK", "application/json", R"({"resultCode":"200"})", "sent refresh a1"},
                       {"200", "OK", "text/xml", "<r><resultCode>0200</resultCode><errorString>E1</errorString></r>",
                        "failed [E1]"},
                       // The XML reader trims element texts; a JSON value keeps its blank.
                       {"200", "OK", "application/json", R"({"resultCode":" 200","errorString":"E2"})", "failed [E2]"},
                       {"200", "OK", "text/xml", "<r><errorString>E3</errorString></r>", "failed [E3]"},
                       {"200", "OK", "text/xml", "<r/>", "failed []"},
                       {"200", "OK", "text/xml", "", "failed []"},
                       {"503", "Unavailable", "text/plain", "down", "failed [down]"},
                   });
}
} // namespace
