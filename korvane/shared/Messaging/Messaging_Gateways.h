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
// The operator's gateway: an HTTPS GET whose query carries the credentials, sender, recipient and text, answered
// with an XML "result" and "description". Runs on the engine's loop thread; the account's agent makes it and owns
// it.
class Betamax : public Http
{
public:
    static constexpr TransportKind kindToken = TransportKinds::betamax;

    Betamax(EventHistory::Storage* storage, const Registrator::Account& account);
    ~Betamax() override;

    void setAccount(const Registrator::Account& account) override;
    qor::string getDomain() const { return mDomain; }
    uint32_t maxRecipientCount() const override { return 1; }

protected:
    WebService::Request sendRequest() override;
    bool processSendResponse(WebService::Response& response) override;

private:
    void readAccount(const Registrator::Account& account);

    qor::string mGatewayAccountId;
    qor::string mDomain;
    qor::string mUsername;
    qor::string mPassword;
    qor::string mFrom;
};

// The operator's gateway through its form (a POST of form fields) or its SOAP "sendSMS" call, chosen on
// construction. Runs on the engine's loop thread; the account's agent makes it and owns it.
class Pennytel : public Http
{
public:
    static constexpr TransportKind kindToken = TransportKinds::pennytel;

    Pennytel(EventHistory::Storage* storage, const Registrator::Account& account, bool formApi);
    ~Pennytel() override;

    void setAccount(const Registrator::Account& account) override;
    qor::string getDomain() const;
    uint32_t maxRecipientCount() const override { return 1; }

protected:
    WebService::Request sendRequest() override;
    void prepareHttpClient(qor::network::http::client_options& options) override;
    bool processSendResponse(WebService::Response& response) override;

private:
    void readAccount(const Registrator::Account& account);

    qor::string mAccountId;
    qor::string mUsername;
    qor::string mPassword;
    qor::string mSender;
    bool mFormApi;
};

// The operator's gateway: a POST of form fields authenticated by the user name and the MD5 digest of the password,
// answered with "resultCode" and "errorString". Runs on the engine's loop thread; the account's agent makes it and
// owns it.
class Sipme : public Http
{
public:
    static constexpr TransportKind kindToken = TransportKinds::sipme;

    Sipme(EventHistory::Storage* storage, const Registrator::Account& account);
    ~Sipme() override;

    void setAccount(const Registrator::Account& account) override;
    uint32_t maxRecipientCount() const override { return 1; }

    // The 32 lower-case hexadecimal digits of the MD5 digest of the password's bytes.
    static qor::string passwordHash(qor::array_const_ref<char> password);

protected:
    WebService::Request sendRequest() override;
    bool processSendResponse(WebService::Response& response) override;

private:
    void readAccount(const Registrator::Account& account);

    qor::string mAccountId;
    qor::string mUsername;
    qor::string mPassword;
};

// What every gateway shares: the recipient and text of a request, and its fields.
namespace Gateway
{
// The first pending recipient of the current message after the rewriting rules; empty without one.
qor::string recipientText(const Base& transport, TransportHost& host);
// The current message's "body" attribute; empty without a message.
qor::string messageText(const Base& transport);
// "name=" (after "&" unless first) and the value percent-encoded: letters, digits and "-_.!~*'():@" kept, a space
// "%20".
void appendField(qor::string& out, qor::array_const_ref<char> name, qor::array_const_ref<char> value);
// The finished text as a request template that expands to exactly itself.
WebService::Request literalRequest(qor::array_const_ref<char> url, qor::array_const_ref<char> body,
                                   qor::array_const_ref<char> contentType);
} // namespace Gateway
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
