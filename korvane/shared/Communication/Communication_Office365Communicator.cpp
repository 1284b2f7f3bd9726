#include "Communication/Communication_Office365Communicator.h"

#include "OAuth/OAuth_Office365AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_incident.h"
#include "text/qor_uri.h"
#include "text/qor_uri_origin.h"

#include <algorithm>
#include <utility>

namespace Softphone::Communication
{
namespace
{
using text = qor::array_const_ref<char>;

qor::json::dict emptyValue()
{
    qor::json::dict out;
    out["value"].as_array();
    return out;
}
} // namespace

Office365Communicator::ResponseMessage::ResponseMessage() : data(emptyValue()) {}

void Office365Communicator::ResponseMessage::append(const qor::json::dict& page)
{
    const qor::json::value* items = page.find("value");
    if (items && items->kind() == qor::json::value_kind::array) {
        qor::json::array& into = data["value"].as_array();
        for (const qor::json::value& item : items->get_array()) {
            if (item.kind() == qor::json::value_kind::dict) {
                into.push_back(item);
            } else if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry) {
                log.message("Invalid format of field! Expected dict.");
            }
        }
    }
    deltaLink = page.get("@odata.deltaLink").get_string();
}

void Office365Communicator::ResponseMessage::clear()
{
    data = emptyValue();
}

// One node's pages (or the node list's), fetched by one agent.
class Office365Communicator::Request
{
public:
    Request(Office365Communicator& communicator, uint64_t id, text nodeId, text link, Completion callback,
            bool chaining)
        : mCommunicator(communicator),
          mName(communicator.getName()),
          mId(id),
          mLink(link),
          mCallback(std::move(callback)),
          mChaining(chaining)
    {
        if (!nodeId.empty())
            mMessage.data["node_id"] = nodeId;
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
            log.message(chaining ? "Starting new ChainingRequest" : "Starting new SimpleRequest")
                .attribute("Communicator", mName)
                .attribute("Request ID", int64_t(mId))
                .attribute("Initial link", mLink);
            if (!nodeId.empty())
                log.attribute("Node ID", nodeId);
        }
        mVisited.push_back(mLink);
    }

    uint64_t id() const noexcept { return mId; }
    const qor::string& link() const noexcept { return mLink; }

    // False when the agent refused.
    bool start()
    {
        const OAuth::AccountSettings& settings = mCommunicator.mAccountManager.settings();
        qor::string headers("Accept:application/json\nAuthorization:");
        headers.append(settings.tokenType).append(" ").append(settings.accessTokenValue);
        // The agent reads "%" and "*" as placeholders: the address and the token go as they stand.
        mRequest.customHeaders = WebService::literalTemplate(headers);
        mRequest.method = WebService::Method::Get;
        setLink();
        mAgent = mCommunicator.createAgent(mRequest, OAuth::activeAccountId(mCommunicator.mAccountManager.engine()));
        return run();
    }

    void stop()
    {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("Stopping request...").attribute("Communicator", mName).attribute("Request ID", int64_t(mId));
        if (mAgent && mAgent->isRunning())
            mAgent->resetClient();
        mAgent.reset();
    }

private:
    void setLink()
    {
        mRequest.url = WebService::literalTemplate(mLink);
        mRequest.valid = !mLink.empty();
    }

    bool run()
    {
        if (mAgent->start([this](WebService::Response& response) { onResponse(response); }))
            return true;
        if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry)
            log.message("Error starting agent!").attribute("Communicator", mName).attribute("Request ID", int64_t(mId));
        return false;
    }

    void onResponse(WebService::Response& response)
    {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("Response received")
                .attribute("Communicator", mName)
                .attribute("Request ID", int64_t(mId))
                .attribute("Body", response.getBody());
        if (response.isValid() && response.isSuccess()) {
            onSuccess(response.toJson());
            return;
        }
        fail(response);
    }

    void fail(WebService::Response& response)
    {
        Office365Communicator& communicator = mCommunicator;
        const uint64_t id = mId;
        communicator.postStop(id);
        communicator.onUnsuccessfulResponse(response);
    }

    void onSuccess(const qor::json::dict& page)
    {
        mMessage.append(page);
        const qor::json::value* next = page.find("@odata.nextLink");
        if (!mChaining || !next) {
            if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
                log.message(mChaining ? "Received last page - finishing..." : "Received response - finishing...");
            mCommunicator.postStop(mId);
            // The callback may end the pass and this request with it.
            const Completion callback = mCallback;
            const ResponseMessage message = mMessage;
            callback(message);
            return;
        }
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("Received non-last page - querying for next page...");
        mLink = next->get_string();
        // A page naming another host would take the token there; a page met before would page for ever.
        const bool seen = std::find(mVisited.begin(), mVisited.end(), mLink) != mVisited.end();
        if (!mCommunicator.isGraphLink(mLink) || seen) {
            if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry)
                log.message(seen ? "Next page link already requested!" : "Next page link outside the Graph host!")
                    .attribute("Communicator", mName);
            WebService::Response none;
            fail(none);
            return;
        }
        mVisited.push_back(mLink);
        setLink();
        mAgent->setRequest(mRequest, OAuth::activeAccountId(mCommunicator.mAccountManager.engine()));
        if (!run()) {
            WebService::Response none;
            fail(none);
        }
    }

    Office365Communicator& mCommunicator;
    // Taken at construction: the communicator's destructor stops its requests after the subclass is gone.
    const qor::string mName;
    qor::auto_ptr<WebService::Agent> mAgent;
    WebService::Request mRequest;
    const uint64_t mId;
    qor::string mLink;
    Completion mCallback;
    ResponseMessage mMessage;
    // The pages this request asked for.
    qor::array<qor::string> mVisited;
    const bool mChaining;
};

Office365Communicator::Office365Communicator(OAuth::Office365AccountManager& accountManager, CallbackReceiver& receiver)
    : mAccountManager(accountManager), mReceiver(receiver)
{
}

Office365Communicator::~Office365Communicator()
{
    mSender.cancel_all();
    stopAll();
}

qor::auto_ptr<WebService::Agent> Office365Communicator::createAgent(const WebService::Request& request, text accountId)
{
    qor::auto_ptr<WebService::Agent> agent(
        new WebService::Agent(mAccountManager.engine().getAgentContext(), request, accountId));
    // The directory's answers are lists: tens of MiB.
    agent->mMaxBodySize = WebService::Agent::listMaxBodySize;
    return agent;
}

bool Office365Communicator::isGraphLink(text link) const
{
    qor::uri::parts target;
    qor::uri::parts graph;
    qor::uri::split(target, link);
    qor::uri::split(graph, mAccountManager.graphHost());
    return text::equals_nocase(target.scheme, "https") && !target.host.empty() && target.user.empty() &&
           qor::same_origin(target, graph);
}

void Office365Communicator::clone()
{
    resetDeltaLinks();
    refresh([this](const ResponseMessage& message) { onCloneFinished(message); });
}

void Office365Communicator::pull()
{
    refresh([this](const ResponseMessage& message) { onPullFinished(message); });
}

bool Office365Communicator::refresh(Completion callback)
{
    start(makeRequest(
        {}, getNodesLink(), [this, callback](const ResponseMessage& list) { onNodeList(list, callback); }, true));
    return true;
}

Office365Communicator::Request* Office365Communicator::makeRequest(text nodeId, text link, Completion callback,
                                                                   bool chaining)
{
    return new Request(*this, mNextRequestId++, nodeId, link, std::move(callback), chaining);
}

void Office365Communicator::start(Request* request)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Starting request...")
            .attribute("Communicator", getName())
            .attribute("Request ID", int64_t(request->id()));
    if (std::find(mRunningRequests.begin(), mRunningRequests.end(), request) == mRunningRequests.end())
        mRunningRequests.push_back(request);
    if (!request->start()) {
        // A refused request would leave the pass open for ever: it fails as a transport failure does.
        postStop(request->id());
        WebService::Response none;
        onUnsuccessfulResponse(none);
    }
}

void Office365Communicator::onNodeList(const ResponseMessage& list, const Completion& callback)
{
    qor::array<qor::string> ids;
    for (const qor::json::value& node : list.data.get("value").get_array())
        if (const qor::json::value* id = node.get_dict().find("id"); id && id->kind() == qor::json::value_kind::string)
            ids.push_back(id->get_string());
    if (const qor::string extra = getExtraNodeId(); !extra.empty())
        ids.push_back(extra);
    std::sort(ids.begin(), ids.end(), [](const qor::string& a, const qor::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    const auto last = std::unique(ids.begin(), ids.end(),
                                  [](const qor::string& a, const qor::string& b) { return text(a) == text(b); });
    ids.erase(int32_t(last - ids.begin()), int32_t(ids.end() - last));
    if (ids.empty()) {
        const Completion done = callback;
        done(mMessage);
        return;
    }
    const DeltaLinks links = getDeltaLinks();
    bool same = links.size() == 0;
    if (!same && links.size() == ids.size())
        same = std::all_of(ids.begin(), ids.end(),
                           [&](const qor::string& id) { return links.find_index(id) < links.size(); });
    if (!same) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("Folders on the remote have changed. Resetting and cloning again...")
                .attribute("Communicator", getName());
        if (PreferenceKeys::Keys* keys = mAccountManager.engine().getPreferenceKeys())
            keys->office365.office365IsCloned.set(false);
        mSender.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { clone(); })), 250);
        return;
    }
    clearPass();
    mMessage.data = list.data;
    mNodeCount = ids.size();
    for (const qor::string& id : ids)
        fetchNodeData(id, callback);
}

void Office365Communicator::fetchNodeData(text nodeId, Completion callback)
{
    qor::string link(text(getDeltaLinks().get(nodeId).value));
    // A stored link that names another host is dropped rather than sent the token.
    if (link.empty() || !isGraphLink(link))
        link = getInitialLink(nodeId);
    const qor::string node(nodeId);
    start(makeRequest(
        nodeId, link,
        [this, node, callback](const ResponseMessage& message) {
            if (message.deltaLink.empty())
                if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry)
                    log.message("Invalid response! Delta link reference missing!")
                        .attribute("Communicator", getName())
                        .attribute("Queried url: ", node);
            if (qor::auto_ptr<ResponseMessage> merged = onNodeResponse(message)) {
                const Completion done = callback;
                done(*merged);
            }
        },
        true));
}

qor::auto_ptr<Office365Communicator::ResponseMessage>
Office365Communicator::onNodeResponse(const ResponseMessage& message)
{
    if (mNodeCount == 0)
        return {};
    mNodeMessages.push_back(qor::auto_ptr<ResponseMessage>(new ResponseMessage(message)));
    if (mNodeMessages.size() < mNodeCount)
        return {};
    qor::auto_ptr<ResponseMessage> merged(new ResponseMessage());
    resetDeltaLinks();
    for (const qor::auto_ptr<ResponseMessage>& node : mNodeMessages) {
        storeDeltaLink(node->data.get("node_id").get_string(), node->deltaLink);
        merged->append(node->data);
    }
    return merged;
}

void Office365Communicator::clearPass()
{
    mMessage.clear();
    mNodeMessages.clear();
    mNodeCount = 0;
}

void Office365Communicator::onCloneFinished(const ResponseMessage& message)
{
    const qor::json::dict result = message.getData();
    clearPass();
    mReceiver.onCloneResult(result);
}

void Office365Communicator::onPullFinished(const ResponseMessage& message)
{
    const qor::json::dict result = message.getData();
    clearPass();
    mReceiver.onPullResult(result);
}

void Office365Communicator::reset(bool forgetDeltaLinks)
{
    if (forgetDeltaLinks)
        resetDeltaLinks();
    clearPass();
}

void Office365Communicator::onUnsuccessfulResponse(WebService::Response& response)
{
    const qor::string status = response.getStatusCode();
    bool forget = false;
    if (status == text("401")) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("Got unsuccessful response - unauthorized")
                .attribute("Communicator", getName())
                .attribute("Return code", status)
                .attribute("Probable cause", "Invalid access token")
                .attribute("Rectification method", "Authenticating again");
        const qor::json::value& code = response.toJson().get("error").get_dict().get("code");
        if (code.get_string() == text("OrganizationFromTenantGuidNotFound")) {
            mAccountManager.onInvalidAccount();
            mAccountManager.setAuthCode({});
            mAccountManager.setAccessToken({});
            reset(true);
            return;
        }
        mAccountManager.ensureAuthentication();
    } else if (status == text("400") || status == text("410")) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("Got unsuccessful response - bad request or gone")
                .attribute("Communicator", getName())
                .attribute("Return code", status)
                .attribute("Probable cause", "Invalid deltaToken")
                .attribute("Rectification method", "Resetting memorized delta token - cloning again");
        forget = true;
    } else if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry) {
        log.message("Got unsuccessful response").attribute("Communicator", getName()).attribute("Return code", status);
    }
    reset(forget);
    mReceiver.onRequestFailed(status == text("401"));
}

void Office365Communicator::postStop(uint64_t requestId)
{
    mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, requestId] { stop(requestId); })));
}

void Office365Communicator::stop(uint64_t requestId)
{
    for (int32_t i = 0; i < mRunningRequests.size(); ++i)
        if (mRunningRequests[i]->id() == requestId) {
            deleteRequest(i);
            return;
        }
}

void Office365Communicator::deleteRequest(int32_t index)
{
    Request* request = mRunningRequests[index];
    mRunningRequests.erase(index);
    request->stop();
    delete request;
}

void Office365Communicator::stopAll()
{
    while (!mRunningRequests.empty())
        deleteRequest(mRunningRequests.size() - 1);
}

void Office365Communicator::resetState()
{
    stopAll();
    clearPass();
}
} // namespace Softphone::Communication
