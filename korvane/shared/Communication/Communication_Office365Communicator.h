// Collections fetched from Microsoft Graph node by node (contact folders, calendars) and kept in step through
// per-node delta links.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Softphone::OAuth
{
class Office365AccountManager;
}

namespace Softphone::WebService
{
class Agent;
class Response;
struct Request;
} // namespace Softphone::WebService

namespace Softphone::Communication
{
// Lists the nodes, fetches every node through its delta link (paging followed), merges all nodes' items into one
// object for the receiver and keeps each node's delta link for the next pass; starts over when the nodes change or
// Graph rejects a delta link. Only links on the Graph host over https are followed, each at most once a pass. A
// subclass names the addresses and keeps the links; owned by its contact source; on the engine's main thread.
class Office365Communicator
{
public:
    // The items of one node's pages (or of the node list) and the delta link of the last page.
    class ResponseMessage
    {
    public:
        ResponseMessage();
        // The JSON objects of the page's "value"; any other element is logged and skipped.
        void append(const qor::json::dict& page);
        void clear();
        qor::json::dict getData() const { return data; }

        qor::string deltaLink;
        qor::json::dict data;
    };

    // Told the end of a pass. Implemented by the contact source, which owns the communicator.
    class CallbackReceiver
    {
    public:
        virtual ~CallbackReceiver() = default;
        virtual void onRequestFailed(bool unauthorized) = 0;
        virtual void onCloneResult(const qor::json::dict& result) = 0;
        virtual void onPullResult(const qor::json::dict& result) = 0;
    };

    using Completion = qor::callback<void(const ResponseMessage&)>;
    using DeltaLinks = qor::small_string_map<qor::default_comparator>;

    Office365Communicator(OAuth::Office365AccountManager& accountManager, CallbackReceiver& receiver);
    Office365Communicator(const Office365Communicator&) = delete;
    Office365Communicator& operator=(const Office365Communicator&) = delete;
    virtual ~Office365Communicator();

    // Every delta link forgotten, then a full pass reported through onCloneResult.
    void clone();
    // An incremental pass reported through onPullResult.
    void pull();
    // Starts a pass whose merged message reaches `callback`; true.
    virtual bool refresh(Completion callback);
    void fetchNodeData(qor::array_const_ref<char> nodeId, Completion callback);
    void stopAll();
    // The running pass dropped without a report.
    void resetState();
    bool isBusy() const noexcept { return !mRunningRequests.empty(); }

protected:
    class Request;

    virtual qor::string getInitialLink(qor::array_const_ref<char> nodeId) const = 0;
    virtual qor::string getNodesLink() const = 0;
    virtual DeltaLinks getDeltaLinks() const = 0;
    virtual void storeDeltaLink(qor::array_const_ref<char> nodeId, qor::array_const_ref<char> link) = 0;
    virtual void resetDeltaLinks() = 0;
    virtual qor::string getExtraNodeId() const { return {}; }
    virtual void onCloneFinished(const ResponseMessage& message);
    virtual void onPullFinished(const ResponseMessage& message);
    virtual void reset(bool forgetDeltaLinks);
    virtual void onUnsuccessfulResponse(WebService::Response& response);
    // The merged message once every node of the pass has answered; null before.
    virtual qor::auto_ptr<ResponseMessage> onNodeResponse(const ResponseMessage& message);
    virtual qor::string getName() const = 0;
    // The agent of one request; tests replace it.
    virtual qor::auto_ptr<WebService::Agent> createAgent(const WebService::Request& request,
                                                         qor::array_const_ref<char> accountId);

    // One request of one node (or of the node list); `chaining` follows "@odata.nextLink".
    Request* makeRequest(qor::array_const_ref<char> nodeId, qor::array_const_ref<char> link, Completion callback,
                         bool chaining);
    void start(Request* request);
    OAuth::Office365AccountManager& accountManager() const noexcept { return mAccountManager; }
    // An https address on the Graph host: the only kind that may carry the token.
    bool isGraphLink(qor::array_const_ref<char> link) const;

private:
    friend class Request;

    void onNodeList(const ResponseMessage& list, const Completion& callback);
    void postStop(uint64_t requestId);
    void stop(uint64_t requestId);
    void deleteRequest(int32_t index);
    void clearPass();

    OAuth::Office365AccountManager& mAccountManager;
    CallbackReceiver& mReceiver;
    qor::array<Request*> mRunningRequests;
    ResponseMessage mMessage;
    qor::array<qor::auto_ptr<ResponseMessage>> mNodeMessages;
    // The distinct nodes of the current pass; 0 while no node list is held.
    int32_t mNodeCount = 0;
    uint64_t mNextRequestId = 1;
    qor::message::sender mSender;
};
} // namespace Softphone::Communication
