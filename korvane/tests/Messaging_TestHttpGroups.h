// An HTTP group-management transport whose requests go to paths of the test's server as multipart forms and whose
// replies are journalled.
#pragma once

#include "Messaging_TestTransport.h"

#include "Messaging/Messaging_Http_Group.h"

#include <string>
#include <vector>

namespace Softphone::Messaging::test
{
// Every request a multipart form of all the parameters it may carry, posted to root + "/<operation>"; the upload
// description exists while `withUpload`. Journals "<operation> <HTTP status>" for each reply; an upload answers the
// reply's "avatar_url", a creation the reply's "stream_id". Main thread only; its test owns it.
class ScriptedGroups final : public GroupManagementTransport::Http
{
public:
    ScriptedGroups(EventHistory::Storage* storage, const Registrator::Account& account, TestHost& host)
        : Http("scriptedgroups", storage, account)
    {
        setHost(&host);
    }

    // Read anew for each request, so it must be set before the first operation and may change
    // between operations. It takes no trailing slash, as describe adds one: the creation goes to
    // root + "/create".
    std::string root;
    bool withUpload = true;
    // Grows in the order in which replies are processed, failed ones included, for example "create
    // 200" and then "add 500".
    std::vector<std::string> journal;

protected:
    WebService::Request describe(const char* operation) const
    {
        WebService::Request request;
        request.url = (root + "/" + operation).c_str();
        request.contentType = "multipart/form-data";
        // The literals join into one template, so every piece but the last has to end with "&".
        // Field names equal their placeholders except "props", which takes
        // %props_editable_by_admins_only%.
        request.postData = "name=%name%&description=%description%&props=%props_editable_by_admins_only%&"
                           "members=%members%&stream_id=%stream_id%&stream_ids=%stream_ids%&"
                           "props_to_update=%props_to_update%&avatar_checksum=%avatar_checksum%&"
                           "avatar_url=%avatar_url%&avatar=%avatar%";
        request.method = WebService::Method::Post;
        // Comes last, once the URL, content type, form and method are all set.
        request.complete();
        return request;
    }
    WebService::Request createGroupRequest() const override { return describe("create"); }
    WebService::Request updateGroupRequest() const override { return describe("update"); }
    WebService::Request fetchStreamInfoRequest() const override { return describe("fetch"); }
    WebService::Request addMembersRequest() const override { return describe("add"); }
    WebService::Request removeMembersRequest() const override { return describe("remove"); }
    WebService::Request updateMembersRequest() const override { return describe("members"); }
    WebService::Request uploadAvatarRequest() const override
    {
        return withUpload ? describe("upload") : WebService::Request();
    }

    // Each handler calls this before its completion, so a completion already finds the journal
    // entry and, for a failed status, the error set.
    void note(const char* operation, const WebService::Response& response)
    {
        journal.push_back(std::string(operation) + " " + text(response.getStatusCode()));
        if (!response.isSuccess())
            setError(response);
    }
    void processCreateGroupResponse(WebService::Response& response, CreationCompletion completion) override
    {
        note("create", response);
        // The id is read whatever the status: a failed reply that carries a "stream_id" hands it
        // over together with false.
        completion(*this, response.isSuccess(), response.toJson().get("stream_id").to_string());
    }
    void processUpdateGroupResponse(WebService::Response& response, const qor::string&, Completion completion) override
    {
        note("update", response);
        completion(*this, response.isSuccess());
    }
    void processFetchStreamInfoResponse(WebService::Response& response, Completion completion) override
    {
        note("fetch", response);
        // Here the completion may be empty, and the reply is then only journalled. The other
        // handlers call theirs unchecked, so those operations need one.
        if (!completion.empty())
            completion(*this, response.isSuccess());
    }
    void processAddMembersResponse(WebService::Response& response, const qor::string&, Completion completion) override
    {
        note("add", response);
        completion(*this, response.isSuccess());
    }
    void processRemoveMembersResponse(WebService::Response& response, const qor::string&,
                                      Completion completion) override
    {
        note("remove", response);
        completion(*this, response.isSuccess());
    }
    void processUpdateMembersResponse(WebService::Response& response, const qor::string&,
                                      Completion completion) override
    {
        // Journalled as "members", like its path, which keeps it apart from the "update" of the
        // group itself.
        note("members", response);
        completion(*this, response.isSuccess());
    }
    void processUploadAvatarResponse(WebService::Response& response, UploadCompletion completion) override
    {
        note("upload", response);
        // Success needs both a good status and a non-empty URL. A 200 whose "avatar_url" is empty
        // journals "upload 200" and sets no error, yet completes with false. On a failed status
        // the body is not read at all, unlike for a creation.
        const qor::string url = response.isSuccess() ? response.toJson().get("avatar_url").to_string() : qor::string();
        completion(*this, !url.empty(), url);
    }
};
} // namespace Softphone::Messaging::test
