// The group-management transport of a provider's generic HTTP messaging service: the seven requests come from the
// account's properties, and every reply that describes a group brings its stream up to date.
#pragma once

#include "Messaging/Messaging_Http_Group.h"

namespace Softphone::Messaging::GroupManagementTransport
{
// Creates and changes an account's groups through the service its "generic…" group properties describe. Runs on
// the engine's loop thread; the account's agent makes it and owns it.
class Generic : public Http
{
public:
    static constexpr char kindToken[] = "generic";

    Generic(EventHistory::Storage* storage, const Registrator::Account& account);

protected:
    // For the transports that build on this one with a kind of their own.
    Generic(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account);

    WebService::Request createGroupRequest() const override;
    WebService::Request updateGroupRequest() const override;
    WebService::Request fetchStreamInfoRequest() const override;
    WebService::Request addMembersRequest() const override;
    WebService::Request removeMembersRequest() const override;
    WebService::Request updateMembersRequest() const override;
    WebService::Request uploadAvatarRequest() const override;

    // Each completes once, as its last step: false for a refused reply or a group it could not apply.
    void processCreateGroupResponse(WebService::Response& response, CreationCompletion completion) override;
    void processUpdateGroupResponse(WebService::Response& response, const qor::string& streamId,
                                    Completion completion) override;
    // True for every successful reply, whatever its streams gave.
    void processFetchStreamInfoResponse(WebService::Response& response, Completion completion) override;
    void processAddMembersResponse(WebService::Response& response, const qor::string& streamId,
                                   Completion completion) override;
    void processRemoveMembersResponse(WebService::Response& response, const qor::string& streamId,
                                      Completion completion) override;
    void processUpdateMembersResponse(WebService::Response& response, const qor::string& streamId,
                                      Completion completion) override;
    // True with the reply's "avatar_url" when it has one.
    void processUploadAvatarResponse(WebService::Response& response, UploadCompletion completion) override;

private:
    // The reply's group applied under the default stream id; null for a refused reply or nothing applied.
    EventHistory::StreamPointer applyReply(WebService::Response& response, const char* format,
                                           qor::array_const_ref<char> defaultStreamId);
    void completeMemberChange(WebService::Response& response, const char* format, const qor::string& streamId,
                              const Completion& completion);
};
} // namespace Softphone::Messaging::GroupManagementTransport
