#include "Messaging/Messaging_Tessaron.h"

#include "Account/Registrator_Account.h"
#include "Softphone/Softphone_Engine.h"

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr char form[] = "application/x-www-form-urlencoded";
constexpr char multipart[] = "multipart/form-data";
// Typing indications are refreshed this often, whatever the account says.
constexpr int32_t composingRefreshSeconds = 10;
} // namespace

qor::string Tessaron::urlOf(const Registrator::Account& account)
{
    return qor::string(account.property(urlKey).view());
}

WebService::Request Tessaron::serviceRequest(view baseUrl, view path, view parameters, view contentType)
{
    WebService::Request request;
    // Without a base URL the request is not configured: a bare path is never sent.
    if (baseUrl.empty())
        return request;
    Engine* engine = Engine::current();
    request.postData = engine && engine->getSsoAgent()
                           ? qor::string("sso_token=%ssoToken%")
                           : qor::string("username=%account[username]%&password=%account[password]%"
                                         "&host=%account[host]%");
    request.postData.append(parameters);
    request.url = qor::string(baseUrl).append(path);
    request.contentType = qor::string(contentType);
    request.method = WebService::Method::Post;
    request.valid = true;
    return request;
}

namespace OutgoingTransport
{
Tessaron::Tessaron(EventHistory::Storage* storage, const Registrator::Account& account)
    : Service(kindToken, storage, account)
{
    fixCapabilities();
}

void Tessaron::fixCapabilities()
{
    setServiceCapabilities(true, composingRefreshSeconds, true, true);
}

WebService::Request Tessaron::sendRequest()
{
    return describe("/send_message",
                    "&stream_id=%stream_id%&to=%sms_to%&content_type=%content_type%"
                    "&disposition_notification=%disposition_notification%&delete_after_sent=%delete_after_sent%"
                    "&delete_after_displayed=%delete_after_displayed%&body=%sms_body%",
                    form);
}
} // namespace OutgoingTransport

namespace IncomingTransport
{
Tessaron::Tessaron(EventHistory::Storage* storage, const Registrator::Account& account)
    : Service(kindToken, storage, account)
{
    fixCapabilities();
}

void Tessaron::fixCapabilities()
{
    setDispositionNotificationsEnabled(true);
}

WebService::Request Tessaron::fetchRequest()
{
    return describe("/fetch_messages",
                    "&last_sent_msg_id=%last_known_sent_sms_id%&last_recv_msg_id=%last_known_sms_id%", form);
}
} // namespace IncomingTransport

namespace GroupManagementTransport
{
Tessaron::Tessaron(EventHistory::Storage* storage, const Registrator::Account& account)
    : Service(kindToken, storage, account)
{
}

WebService::Request Tessaron::either(WebService::Request configured, const char* path, const char* parameters,
                                     const char* contentType) const
{
    if (configured.valid)
        return configured;
    return describe(path, parameters, contentType);
}

WebService::Request Tessaron::createGroupRequest() const
{
    return either(Generic::createGroupRequest(), "/create_stream",
                  "&members=%members%&name=%name%&desc=%description%"
                  "&props_editable_by_admins_only=%props_editable_by_admins_only%"
                  "&avatar_checksum=%avatar_checksum%&avatar=%avatar%",
                  multipart);
}

WebService::Request Tessaron::updateGroupRequest() const
{
    return either(Generic::updateGroupRequest(), "/update_stream",
                  "&name=%name%&desc=%description%&props_editable_by_admins_only=%props_editable_by_admins_only%"
                  "&props_to_update=%props_to_update%&stream_id=%stream_id%&avatar_checksum=%avatar_checksum%"
                  "&avatar=%avatar%",
                  multipart);
}

WebService::Request Tessaron::fetchStreamInfoRequest() const
{
    return either(Generic::fetchStreamInfoRequest(), "/fetch_stream_info", "&stream_ids=%stream_ids%", form);
}

WebService::Request Tessaron::addMembersRequest() const
{
    return either(Generic::addMembersRequest(), "/add_members", "&stream_id=%stream_id%&members=%members%", form);
}

WebService::Request Tessaron::removeMembersRequest() const
{
    return either(Generic::removeMembersRequest(), "/remove_members", "&stream_id=%stream_id%&members=%members%", form);
}

WebService::Request Tessaron::updateMembersRequest() const
{
    return either(Generic::updateMembersRequest(), "/update_members", "&stream_id=%stream_id%&members=%members%", form);
}
} // namespace GroupManagementTransport
} // namespace Softphone::Messaging
