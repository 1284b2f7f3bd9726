#include "Messaging/Messaging_Generic_Group.h"

#include "Messaging/Messaging_GenericKeys.h"
#include "Messaging/Messaging_GroupUpdates.h"
#include "core/qor_integer_text.h"
#include "text/qor_json.h"

namespace Softphone::Messaging::GroupManagementTransport
{
namespace
{
// The reply object as the log shows it.
qor::string indented(const qor::json::dict& object)
{
    return qor::json::writer(object, "   ").text();
}

// A string as it is, a boolean as "1" or "0", a number in decimal; empty for anything else.
qor::string textOf(const qor::json::value& value)
{
    switch (value.kind()) {
    case qor::json::value_kind::string:
        return qor::string(value.get_string());
    case qor::json::value_kind::boolean:
        return qor::string(value.get_bool() ? "1" : "0");
    case qor::json::value_kind::integer:
    case qor::json::value_kind::real:
        return value.to_string();
    default:
        return {};
    }
}
} // namespace

Generic::Generic(EventHistory::Storage* storage, const Registrator::Account& account)
    : Generic(kindToken, storage, account)
{
}

Generic::Generic(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
    : Http(kind, storage, account)
{
}

WebService::Request Generic::createGroupRequest() const
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::createGroup);
}

WebService::Request Generic::updateGroupRequest() const
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::updateGroup);
}

WebService::Request Generic::fetchStreamInfoRequest() const
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::fetchStreamInfo);
}

WebService::Request Generic::addMembersRequest() const
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::addMembers);
}

WebService::Request Generic::removeMembersRequest() const
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::removeMembers);
}

WebService::Request Generic::updateMembersRequest() const
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::updateMembers);
}

WebService::Request Generic::uploadAvatarRequest() const
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::uploadGroupChatAvatar);
}

EventHistory::StreamPointer Generic::applyReply(WebService::Response& response, const char* format,
                                                qor::array_const_ref<char> defaultStreamId)
{
    if (!response.isSuccess()) {
        setError(response);
        return {};
    }
    const qor::json::dict& object = response.toJson();
    mLog.log(format, indented(object));
    return applyStreamInfo(*this, host(), object, accountId(), defaultStreamId, {});
}

void Generic::processCreateGroupResponse(WebService::Response& response, CreationCompletion completion)
{
    const EventHistory::StreamPointer stream = applyReply(response, "create group response %{}\n", {});
    const qor::string key = stream ? qor::string(stream->streamKey()) : qor::string();
    if (!completion.empty())
        completion(*this, bool(stream), key);
}

void Generic::completeMemberChange(WebService::Response& response, const char* format, const qor::string& streamId,
                                   const Completion& completion)
{
    const bool applied = bool(applyReply(response, format, streamId));
    if (!completion.empty())
        completion(*this, applied);
}

void Generic::processUpdateGroupResponse(WebService::Response& response, const qor::string& streamId,
                                         Completion completion)
{
    completeMemberChange(response, "update group response %{}\n", streamId, completion);
}

void Generic::processAddMembersResponse(WebService::Response& response, const qor::string& streamId,
                                        Completion completion)
{
    completeMemberChange(response, "add members response %{}\n", streamId, completion);
}

void Generic::processRemoveMembersResponse(WebService::Response& response, const qor::string& streamId,
                                           Completion completion)
{
    completeMemberChange(response, "remove members response %{}\n", streamId, completion);
}

void Generic::processUpdateMembersResponse(WebService::Response& response, const qor::string& streamId,
                                           Completion completion)
{
    completeMemberChange(response, "update members response %{}\n", streamId, completion);
}

void Generic::processFetchStreamInfoResponse(WebService::Response& response, Completion completion)
{
    bool succeeded = false;
    if (!response.isSuccess()) {
        setError(response);
    } else {
        succeeded = true;
        const qor::json::dict& object = response.toJson();
        mLog.log("fetch stream info response %{}\n", indented(object));
        const qor::json::value* infos = object.find(qor::array_const_ref<char>("stream_infos"));
        if (infos && infos->kind() == qor::json::value_kind::array)
            for (const qor::json::value& info : infos->get_array())
                if (info.kind() == qor::json::value_kind::dict)
                    applyStreamInfo(*this, host(), info.get_dict(), accountId(), {}, {});
    }
    if (!completion.empty())
        completion(*this, succeeded);
}

void Generic::processUploadAvatarResponse(WebService::Response& response, UploadCompletion completion)
{
    qor::string url;
    if (!response.isSuccess()) {
        setError(response);
    } else {
        const qor::json::dict& object = response.toJson();
        mLog.log("upload group chat avatar response %{}\n", indented(object));
        if (const qor::json::value* given = object.find(qor::array_const_ref<char>("avatar_url")))
            url = textOf(*given);
    }
    if (!completion.empty())
        completion(*this, !url.empty(), url);
}
} // namespace Softphone::Messaging::GroupManagementTransport
