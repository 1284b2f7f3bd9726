// The transports of the maker's own messaging service: the generic transports with every request described from
// one base URL, the account setting "tessaronMessagingUrl".
#pragma once

#include "Messaging/Messaging_Generic_Group.h"
#include "Messaging/Messaging_Generic_Incoming.h"
#include "Messaging/Messaging_Generic_Outgoing.h"
#include "core/qor_string.h"

namespace Softphone::Messaging
{
namespace Tessaron
{
// The account setting that holds the service's base URL.
inline constexpr char urlKey[] = "tessaronMessagingUrl";

// The service's base URL as the account gives it.
qor::string urlOf(const Registrator::Account& account);

// The service's request for the path: a form POST to the base URL and path, whose body is the credentials (the
// single-sign-on token while the engine has an agent for it, else the account's username, password and host)
// followed by the parameters. Not configured without a base URL.
WebService::Request serviceRequest(qor::array_const_ref<char> baseUrl, qor::array_const_ref<char> path,
                                   qor::array_const_ref<char> parameters, qor::array_const_ref<char> contentType);

// One of the service's transports over its generic base: the base URL is read with the account, on construction
// and after the base's own reading at every account change, and what the service fixes is set again then. Runs on
// the engine's loop thread; the account's agent owns it.
template <typename Generic>
class Service : public Generic
{
public:
    Service(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
        : Generic(kind, storage, account), mMessagingUrl(urlOf(account))
    {
    }

    void setAccount(const Registrator::Account& account) override
    {
        Generic::setAccount(account);
        mMessagingUrl = urlOf(account);
        fixCapabilities();
    }
    const qor::string& messagingUrl() const noexcept { return mMessagingUrl; }

protected:
    // What the service offers whatever the account says; the concrete constructor runs it too.
    virtual void fixCapabilities() {}
    WebService::Request describe(qor::array_const_ref<char> path, qor::array_const_ref<char> parameters,
                                 qor::array_const_ref<char> contentType) const
    {
        return serviceRequest(mMessagingUrl, path, parameters, contentType);
    }

private:
    qor::string mMessagingUrl;
};
} // namespace Tessaron

namespace OutgoingTransport
{
// Sends through the service's "/send_message"; notifications, typing refreshes every 10 seconds and both kinds of
// deletion are always on. Runs on the engine's loop thread; the account's agent makes it and owns it.
class Tessaron : public Messaging::Tessaron::Service<Generic>
{
public:
    static constexpr char kindToken[] = "tessaron";

    Tessaron(EventHistory::Storage* storage, const Registrator::Account& account);

    bool isMultipartyEnabled() const override { return true; }

protected:
    void fixCapabilities() override;
    WebService::Request sendRequest() override;
};
} // namespace OutgoingTransport

namespace IncomingTransport
{
// Fetches through the service's "/fetch_messages"; notifications are always on. Runs on the engine's loop thread;
// the account's agent makes it and owns it.
class Tessaron : public Messaging::Tessaron::Service<Generic>
{
public:
    static constexpr char kindToken[] = "tessaron";

    Tessaron(EventHistory::Storage* storage, const Registrator::Account& account);

protected:
    void fixCapabilities() override;
    WebService::Request fetchRequest() override;
};
} // namespace IncomingTransport

namespace GroupManagementTransport
{
// Manages groups through the service's endpoints; a group operation whose "generic…" request the account
// configures goes there instead. The avatar upload is always the generic one. Runs on the engine's loop thread; the
// account's agent makes it and owns it.
class Tessaron : public Messaging::Tessaron::Service<Generic>
{
public:
    static constexpr char kindToken[] = "tessaron";

    Tessaron(EventHistory::Storage* storage, const Registrator::Account& account);

protected:
    WebService::Request createGroupRequest() const override;
    WebService::Request updateGroupRequest() const override;
    WebService::Request fetchStreamInfoRequest() const override;
    WebService::Request addMembersRequest() const override;
    WebService::Request removeMembersRequest() const override;
    WebService::Request updateMembersRequest() const override;

private:
    // The configured generic request when it has a URL, else the service's.
    WebService::Request either(WebService::Request configured, const char* path, const char* parameters,
                               const char* contentType) const;
};
} // namespace GroupManagementTransport
} // namespace Softphone::Messaging
