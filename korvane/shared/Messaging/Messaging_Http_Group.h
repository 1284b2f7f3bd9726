// The group-management transport of accounts whose groups live on a web service over HTTP: every operation a
// request processor, run one at a time in the order made; a group's avatar uploaded first when the service takes it
// apart; every reply handed to the concrete transport.
#pragma once

#include "Messaging/Messaging_GroupBase.h"
#include "Messaging/Messaging_Transports.h"
#include "WebService/WebService_FileInfo.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "net/qor_http_cookies.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Messaging::GroupManagementTransport
{
// The HTTP side of an account's group operations; the concrete transport says where each request goes and what its
// reply means. Runs on the engine's loop thread; the account's agent makes it and owns it.
class Http : public Base
{
public:
    using Parties = qor::array<EventHistory::StreamParty>;
    // The end of an avatar upload: the transport, success and the avatar's URL.
    using UploadCompletion = CreationCompletion;

    // One operation waiting for, or running, its requests: its arguments and its caller's completion. Ids come from
    // one counter of the process. Main thread only; the transport owns it.
    class RequestProcessor
    {
    public:
        RequestProcessor();
        virtual ~RequestProcessor();
        // True when a request is running.
        virtual bool start(Http& transport) = 0;
        // The caller hears of the failure.
        virtual void fail(Http& transport) = 0;
        uint32_t id() const noexcept { return mId; }

    private:
        uint32_t mId;
    };

    Http(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account);
    // Queued and running operations end without their completions.
    ~Http() override;

    void setAccount(const Registrator::Account& account) override;
    bool isGroupCreationAvailable() const override;
    qor::string getLastError() const override { return mLastError; }
    uint32_t createGroupChat(GroupChatMetadata metadata, CreationCompletion completion) override;
    uint32_t updateGroupChat(const EventHistory::StreamPointer& stream, const GroupChatProperties& properties,
                             Completion completion) override;
    uint32_t addMembers(const EventHistory::StreamPointer& stream, const Parties& parties,
                        Completion completion) override;
    uint32_t removeMembers(const EventHistory::StreamPointer& stream, const qor::array_set<int32_t>& indexes,
                           Completion completion) override;
    uint32_t updateMembers(const EventHistory::StreamPointer& stream, const Parties& parties,
                           Completion completion) override;
    // Asks for the streams marked "needsFetchStreamInfo"; 0, and no request, when none is marked.
    uint32_t fetchStreamInfo(Completion completion) override;
    // A queued operation goes without its completion; the running one is abandoned and the next starts.
    bool cancelRequest(uint32_t id) override;
    // A request is running.
    bool isBusy() const override;

    // The last error becomes the reply's error text; the reply is written to the log either way.
    void setError(const WebService::Response& response);

    // The operations waiting behind the running one.
    int32_t queuedCount() const noexcept { return mQueue.size(); }

protected:
    // The request descriptions; one not configured (no URL) refuses its operation.
    virtual WebService::Request createGroupRequest() const = 0;
    virtual WebService::Request updateGroupRequest() const = 0;
    virtual WebService::Request fetchStreamInfoRequest() const = 0;
    virtual WebService::Request addMembersRequest() const = 0;
    virtual WebService::Request removeMembersRequest() const = 0;
    virtual WebService::Request updateMembersRequest() const = 0;
    virtual WebService::Request uploadAvatarRequest() const = 0;
    virtual void prepareHttpClient(qor::network::http::client_options& options);

    // The reply readers: each calls its completion once, applying the stream information the reply carries.
    virtual void processCreateGroupResponse(WebService::Response& response, CreationCompletion completion) = 0;
    virtual void processUpdateGroupResponse(WebService::Response& response, const qor::string& streamId,
                                            Completion completion) = 0;
    virtual void processFetchStreamInfoResponse(WebService::Response& response, Completion completion) = 0;
    virtual void processAddMembersResponse(WebService::Response& response, const qor::string& streamId,
                                           Completion completion) = 0;
    virtual void processRemoveMembersResponse(WebService::Response& response, const qor::string& streamId,
                                              Completion completion) = 0;
    virtual void processUpdateMembersResponse(WebService::Response& response, const qor::string& streamId,
                                              Completion completion) = 0;
    virtual void processUploadAvatarResponse(WebService::Response& response, UploadCompletion completion) = 0;

    // Each true when its request started.
    virtual bool doCreateGroupChat(const GroupChatMetadata& metadata, qor::array_const_ref<char> avatarUrl,
                                   CreationCompletion completion);
    // The avatar's file goes up first when the service has an upload of its own.
    virtual bool doCreateGroupChat(const GroupChatMetadata& metadata, CreationCompletion completion);
    virtual bool doUpdateGroupChat(const qor::string& streamId, const GroupChatProperties& properties,
                                   qor::array_const_ref<char> avatarUrl, Completion completion);
    virtual bool doUpdateGroupChat(const qor::string& streamId, const GroupChatProperties& properties,
                                   Completion completion);
    virtual bool doFetchStreamInfo(Completion completion);
    virtual bool doAddMembers(const qor::string& streamId, const Parties& parties, Completion completion);
    virtual bool doRemoveMembers(const qor::string& streamId, const Parties& parties, Completion completion);
    virtual bool doUpdateMembers(const qor::string& streamId, const Parties& parties, Completion completion);

    const qor::xml::tree& accountDocument() const noexcept { return mAccountDocument; }

private:
    uint32_t enqueue(qor::auto_ptr<RequestProcessor> processor);
    // Starts queued operations until one runs; each that cannot start hears of its failure.
    void next();
    // The agent ready for the configured description; false when it is not configured or no engine runs.
    bool prepare(const WebService::Request& request);
    bool startAgent(const WebService::Parameters& params, const WebService::Files* files,
                    qor::callback<void(WebService::Response&)> reader);
    // Uploads the avatar, then runs the operation with its URL on the next turn of the loop.
    bool uploadAvatar(const qor::string& streamId, const GroupChatProperties::Avatar& avatar,
                      qor::callback<bool(const qor::string&)> continuation, qor::callback<void()> failed);
    qor::string memberList(const Parties& parties, bool rewritten) const;

    qor::network::http::cookie_jar mCookies;
    qor::auto_ptr<WebService::SsoAwareAgent> mAgent;
    qor::xml::tree mAccountDocument;
    qor::ring_queue<qor::auto_ptr<RequestProcessor>> mQueue;
    qor::auto_ptr<RequestProcessor> mCurrent;
    qor::string mLastError;
    // The continuation after an avatar upload; the running operation holds the lane while it waits.
    qor::message::sender mContinuation;
    bool mContinuationPending = false;
};
} // namespace Softphone::Messaging::GroupManagementTransport
