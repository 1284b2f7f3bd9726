// The SMS gateways of three operators as outgoing HTTP transports: one recipient per request, the balance refreshed
// after each message the gateway took.
#pragma once

#include "Messaging/Messaging_Http_Outgoing.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Messaging
{
namespace OutgoingTransport
{
// What the three gateways share: the account's id, user name and password, read on construction and at every
// account change; one recipient per request; no typing or notifications. Runs on the engine's loop thread; the
// concrete gateway is made and owned by the account's agent.
class SmsGateway : public Http
{
public:
    void setAccount(const Registrator::Account& account) override;
    uint32_t maxRecipientCount() const override { return 1; }

protected:
    SmsGateway(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account);
    // What a gateway reads of the account beyond the shared texts; run after them.
    virtual void readAccount(const Registrator::Account&) {}

    // The first pending recipient of the current message after the rewriting rules; empty without one.
    qor::string recipientText();
    // The current message's "body" attribute, held by the message; empty without a message.
    qor::array_const_ref<char> messageText() const;
    // The reply's XML document, or null, the response's error set, when the reply failed or holds none.
    const qor::xml::tree* replyDocument(WebService::Response& response);
    // A success: the account's balance is refreshed.
    bool succeeded();

    qor::string mAccountId;
    qor::string mUsername;
    qor::string mPassword;

private:
    void readSharedTexts(const Registrator::Account& account);
};

// The operator's gateway: an HTTPS GET whose query carries the credentials, sender, recipient and text, answered
// with an XML "result" and "description". Runs on the engine's loop thread; the account's agent makes it and owns
// it.
class Betamax : public SmsGateway
{
public:
    static constexpr TransportKind kindToken = TransportKinds::betamax;

    Betamax(EventHistory::Storage* storage, const Registrator::Account& account);
    ~Betamax() override;

    qor::string getDomain() const override { return mDomain; }

protected:
    WebService::Request sendRequest() override;
    bool processSendResponse(WebService::Response& response) override;

    void readAccount(const Registrator::Account& account) override;

private:
    qor::string mDomain;
    qor::string mFrom;
    // The request's address up to its query, in template form.
    qor::string mUrlStart;
};

// The operator's gateway through its form (a POST of form fields) or its SOAP "sendSMS" call, chosen on
// construction. Runs on the engine's loop thread; the account's agent makes it and owns it.
class Pennytel : public SmsGateway
{
public:
    static constexpr TransportKind kindToken = TransportKinds::pennytel;

    Pennytel(EventHistory::Storage* storage, const Registrator::Account& account, bool formApi);
    ~Pennytel() override;

    qor::string getDomain() const override;

protected:
    WebService::Request sendRequest() override;
    void prepareHttpClient(qor::network::http::client_options& options) override;
    bool processSendResponse(WebService::Response& response) override;

    void readAccount(const Registrator::Account& account) override;

private:
    qor::string mSender;
    bool mFormApi;
};

// The operator's gateway: a POST of form fields authenticated by the user name and the MD5 digest of the password,
// answered with "resultCode" and "errorString". Runs on the engine's loop thread; the account's agent makes it and
// owns it.
class Sipme : public SmsGateway
{
public:
    static constexpr TransportKind kindToken = TransportKinds::sipme;

    Sipme(EventHistory::Storage* storage, const Registrator::Account& account);
    ~Sipme() override;

    // The 32 lower-case hexadecimal digits of the MD5 digest of the password's bytes.
    static qor::string passwordHash(qor::array_const_ref<char> password);

protected:
    WebService::Request sendRequest() override;
    bool processSendResponse(WebService::Response& response) override;
};

// The fields and the request of the gateways.
namespace Gateway
{
// "name=" (after "&" unless first) and the value percent-encoded (letters, digits and "-_.!~*'():@" kept, a space
// "%20"), written as a request template that expands to it: each "%" and "*" of the encoded value doubled. The name
// is a plain field name, free of both.
void appendLiteralField(qor::string& out, qor::array_const_ref<char> name, qor::array_const_ref<char> value);
// The finished text as a request template that expands to exactly itself.
WebService::Request literalRequest(qor::array_const_ref<char> url, qor::array_const_ref<char> body,
                                   qor::array_const_ref<char> contentType);
// The request of texts already in their template form.
WebService::Request templateRequest(qor::string url, qor::string body, qor::array_const_ref<char> contentType);
} // namespace Gateway
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
