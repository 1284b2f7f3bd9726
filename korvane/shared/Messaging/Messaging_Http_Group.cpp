#include "Messaging/Messaging_Http_Group.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Http_Outgoing.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_convert_platform.h"
#include "core/qor_location.h"
#include "text/qor_dialable_address.h"
#include "text/qor_json.h"

#include <utility>

namespace Softphone::Messaging::GroupManagementTransport
{
namespace
{
using view = qor::array_const_ref<char>;
using Reader = qor::callback<void(WebService::Response&)>;

// A client's reset follows this long after its last request.
constexpr int32_t clientResetSeconds = 30;

uint32_t nextProcessorId = 1;

// One operation: what starts its request and what tells its caller of a failure.
class Operation final : public Http::RequestProcessor
{
public:
    Operation(qor::callback<bool()> start, qor::callback<void()> fail)
        : mStart(std::move(start)), mFail(std::move(fail))
    {
    }
    bool start(Http&) override { return mStart(); }
    void fail(Http&) override { mFail(); }

private:
    qor::callback<bool()> mStart;
    qor::callback<void()> mFail;
};

qor::string idOf(const EventHistory::StreamPointer& stream)
{
    return stream ? streamId(*stream) : qor::string();
}

void setParameter(WebService::Parameters& params, view name, view value)
{
    params[name] = value;
}

void setProperties(WebService::Parameters& params, const GroupChatProperties& properties)
{
    setParameter(params, "name", properties.name);
    setParameter(params, "description", properties.description);
    setParameter(params, "props_editable_by_admins_only",
                 !properties.propsEditableByAdminsOnly   ? view()
                 : *properties.propsEditableByAdminsOnly ? "1"
                                                         : "0");
}

// The avatar's checksum and URL; its file travels as the part "avatar" only while no URL stands for it.
void setAvatar(WebService::Parameters& params, WebService::Files& files, const GroupChatProperties::Avatar& avatar,
               view url)
{
    setParameter(params, "avatar_checksum", avatar.checksum);
    setParameter(params, "avatar_url", url);
    if (!url.empty() || avatar.path.empty()) {
        setParameter(params, "avatar", {});
        return;
    }
    WebService::FileInfo file;
    file.contentType = avatar.contentType;
    file.path = avatar.path;
    if (!avatar.path.components.empty())
        qor::convert::append_utf16_as_utf8(file.fileName, avatar.path.components[avatar.path.components.size() - 1]);
    files[qor::string("avatar")] = std::move(file);
}

template <typename Completion, typename... Failure>
void tell(Interface& transport, const Completion& completion, Failure... failure)
{
    if (!completion.empty())
        completion(transport, false, failure...);
}
} // namespace

Http::RequestProcessor::RequestProcessor() : mId(nextProcessorId++)
{
    if (nextProcessorId == 0)
        nextProcessorId = 1;
}

Http::RequestProcessor::~RequestProcessor() = default;

Http::Http(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
    : Base(kind, storage)
{
    Http::setAccount(account);
}

Http::~Http()
{
    mContinuation.cancel_all();
    mCurrent.reset();
    mQueue.clear();
    mAgent.reset();
}

void Http::setAccount(const Registrator::Account& account)
{
    Base::setAccount(account);
    mAccountDocument = account.element;
}

bool Http::isGroupCreationAvailable() const
{
    return createGroupRequest().valid;
}

bool Http::isBusy() const
{
    return mAgent && mAgent->isRunning();
}

uint32_t Http::enqueue(qor::auto_ptr<RequestProcessor> processor)
{
    const uint32_t id = processor->id();
    // An operation between its avatar upload and its group request still holds the lane.
    if (isBusy() || mContinuationPending) {
        mQueue.push(std::move(processor));
        return id;
    }
    mCurrent = std::move(processor);
    return mCurrent->start(*this) ? id : 0;
}

void Http::next()
{
    while (!mQueue.empty()) {
        mCurrent = mQueue.take();
        if (mCurrent->start(*this))
            return;
        // Held here: the caller's completion may start an operation of its own, which takes the lane.
        const qor::auto_ptr<RequestProcessor> failed = std::move(mCurrent);
        failed->fail(*this);
        if (isBusy() || mContinuationPending)
            return;
    }
    mCurrent.reset();
}

bool Http::cancelRequest(uint32_t id)
{
    if (mCurrent && mCurrent->id() == id) {
        mAgent.reset();
        mContinuation.cancel_all();
        mContinuationPending = false;
        next();
        return true;
    }
    bool removed = false;
    qor::ring_queue<qor::auto_ptr<RequestProcessor>> kept;
    while (!mQueue.empty()) {
        qor::auto_ptr<RequestProcessor> queued = mQueue.take();
        if (queued->id() == id)
            removed = true;
        else
            kept.push(std::move(queued));
    }
    mQueue = std::move(kept);
    return removed;
}

uint32_t Http::createGroupChat(GroupChatMetadata metadata, CreationCompletion completion)
{
    return enqueue(qor::auto_ptr<RequestProcessor>(
        new Operation([this, metadata, completion] { return doCreateGroupChat(metadata, completion); },
                      [this, completion] { tell(*this, completion, qor::string()); })));
}

uint32_t Http::updateGroupChat(const EventHistory::StreamPointer& stream, const GroupChatProperties& properties,
                               Completion completion)
{
    return enqueue(qor::auto_ptr<RequestProcessor>(new Operation(
        [this, stream, properties, completion] { return doUpdateGroupChat(idOf(stream), properties, completion); },
        [this, completion] { tell(*this, completion); })));
}

uint32_t Http::addMembers(const EventHistory::StreamPointer& stream, const Parties& parties, Completion completion)
{
    return enqueue(qor::auto_ptr<RequestProcessor>(
        new Operation([this, stream, parties, completion] { return doAddMembers(idOf(stream), parties, completion); },
                      [this, completion] { tell(*this, completion); })));
}

uint32_t Http::removeMembers(const EventHistory::StreamPointer& stream, const qor::array_set<int32_t>& indexes,
                             Completion completion)
{
    // Copies as the stream has them now: a later change of its list must not change whom the request names.
    Parties parties;
    if (stream)
        for (int32_t index : indexes)
            if (index >= 0 && index < stream->parties.size())
                parties.push_back(stream->parties[index]);
    return enqueue(qor::auto_ptr<RequestProcessor>(new Operation(
        [this, stream, parties, completion] { return doRemoveMembers(idOf(stream), parties, completion); },
        [this, completion] { tell(*this, completion); })));
}

uint32_t Http::updateMembers(const EventHistory::StreamPointer& stream, const Parties& parties, Completion completion)
{
    return enqueue(qor::auto_ptr<RequestProcessor>(new Operation(
        [this, stream, parties, completion] { return doUpdateMembers(idOf(stream), parties, completion); },
        [this, completion] { tell(*this, completion); })));
}

uint32_t Http::fetchStreamInfo(Completion completion)
{
    return enqueue(
        qor::auto_ptr<RequestProcessor>(new Operation([this, completion] { return doFetchStreamInfo(completion); },
                                                      [this, completion] { tell(*this, completion); })));
}

bool Http::prepare(const WebService::Request& request)
{
    if (!request.valid)
        return false;
    if (mAgent) {
        mAgent->setRequest(request, mAccountDocument);
        return true;
    }
    Engine* engine = Engine::current();
    if (!engine)
        return false;
    mAgent = qor::auto_ptr<WebService::SsoAwareAgent>(
        new WebService::SsoAwareAgent(engine->getAgentContext(), request, mAccountDocument));
    mAgent->mAutoResetTimeout = clientResetSeconds;
    return true;
}

bool Http::startAgent(const WebService::Parameters& params, const WebService::Files* files, Reader reader)
{
    mAgent->setUnauthorizedStatus("401");
    mAgent->mOptionsHook = [this](qor::network::http::client_options& options) { prepareHttpClient(options); };
    return mAgent->start(WebService::Agent::Completion([reader](WebService::Response& response) { reader(response); }),
                         &params, &mCookies, files);
}

void Http::prepareHttpClient(qor::network::http::client_options& options)
{
    Messaging::prepareHttpClient(options);
}

qor::string Http::memberList(const Parties& parties, bool rewritten) const
{
    qor::json::array members;
    for (const EventHistory::StreamParty& party : parties) {
        const qor::string address = qor::dialable_address::parse(party.currentTransportUri).text();
        members.push_back(qor::json::value(
            rewritten ? OutgoingTransport::Http::rewriteRecipientNumber(host(), mAccountId, address) : address));
    }
    return qor::json::writer(members, {}).text();
}

bool Http::doCreateGroupChat(const GroupChatMetadata& metadata, view avatarUrl, CreationCompletion completion)
{
    if (!prepare(createGroupRequest()))
        return false;
    WebService::Parameters params;
    WebService::Files files;
    setProperties(params, metadata.properties);
    setParameter(params, "members", memberList(metadata.members, true));
    setParameter(params, "stream_id", {});
    setAvatar(params, files, metadata.properties.avatar, avatarUrl);
    return startAgent(params, files.empty() ? nullptr : &files, [this, completion](WebService::Response& response) {
        processCreateGroupResponse(response, completion);
        next();
    });
}

bool Http::doCreateGroupChat(const GroupChatMetadata& metadata, CreationCompletion completion)
{
    if (metadata.properties.avatar.path.empty() || !uploadAvatarRequest().valid)
        return doCreateGroupChat(metadata, {}, std::move(completion));
    return uploadAvatar(
        {}, metadata.properties.avatar,
        [this, metadata, completion](const qor::string& url) { return doCreateGroupChat(metadata, url, completion); },
        [this, completion] { tell(*this, completion, qor::string()); });
}

bool Http::doUpdateGroupChat(const qor::string& streamId, const GroupChatProperties& properties, view avatarUrl,
                             Completion completion)
{
    if (!prepare(updateGroupRequest()))
        return false;
    WebService::Parameters params;
    WebService::Files files;
    setProperties(params, properties);
    setParameter(params, "stream_id", streamId);
    qor::string names;
    for (const qor::string& name : properties.propsToUpdate) {
        if (!names.empty())
            names.append(",");
        names.append(name);
    }
    setParameter(params, "props_to_update", names);
    setAvatar(params, files, properties.avatar, avatarUrl);
    return startAgent(params, files.empty() ? nullptr : &files,
                      [this, streamId, completion](WebService::Response& response) {
                          processUpdateGroupResponse(response, streamId, completion);
                          next();
                      });
}

bool Http::doUpdateGroupChat(const qor::string& streamId, const GroupChatProperties& properties, Completion completion)
{
    if (properties.avatar.path.empty() || !uploadAvatarRequest().valid)
        return doUpdateGroupChat(streamId, properties, {}, std::move(completion));
    return uploadAvatar(
        streamId, properties.avatar,
        [this, streamId, properties, completion](const qor::string& url) {
            return doUpdateGroupChat(streamId, properties, url, completion);
        },
        [this, completion] { tell(*this, completion); });
}

bool Http::uploadAvatar(const qor::string& streamId, const GroupChatProperties::Avatar& avatar,
                        qor::callback<bool(const qor::string&)> continuation, qor::callback<void()> failed)
{
    if (!prepare(uploadAvatarRequest()))
        return false;
    WebService::Parameters params;
    WebService::Files files;
    setParameter(params, "stream_id", streamId);
    setAvatar(params, files, avatar, {});
    return startAgent(params, &files, [this, continuation, failed](WebService::Response& response) {
        processUploadAvatarResponse(
            response, UploadCompletion([this, continuation, failed](Interface&, bool uploaded, const qor::string& url) {
                if (!uploaded) {
                    failed();
                    next();
                    return;
                }
                mContinuationPending = true;
                mContinuation.post(
                    qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, continuation, failed, url] {
                                              mContinuationPending = false;
                                              if (continuation(url))
                                                  return;
                                              failed();
                                              next();
                                          })));
            }));
    });
}

bool Http::doFetchStreamInfo(Completion completion)
{
    const WebService::Request request = fetchStreamInfoRequest();
    if (!request.valid || !mStorage)
        return false;
    EventHistory::StreamFilter filter;
    EventHistory::AttributeCondition marked{qor::string("needsFetchStreamInfo"), {}};
    marked.values.push_back(qor::string("1"));
    filter.withAttributes.push_back(std::move(marked));
    EventHistory::StreamQueryResult found;
    qor::string ids;
    if (mStorage->queryStreams(found, filter, {}))
        for (int32_t i = 0; i < found.entries.size(); ++i) {
            if (i > 0)
                ids.append(" ");
            if (found.entries[i].stream)
                ids.append(streamId(*found.entries[i].stream));
        }
    if (ids.empty())
        return false;
    WebService::Parameters params;
    setParameter(params, "stream_ids", ids);
    mLog.logAlways("%{}", "Messaging: fetching stream info...\n");
    if (!prepare(request))
        return false;
    return startAgent(params, nullptr, [this, completion](WebService::Response& response) {
        processFetchStreamInfoResponse(response, completion);
        next();
    });
}

bool Http::doAddMembers(const qor::string& streamId, const Parties& parties, Completion completion)
{
    if (!prepare(addMembersRequest()))
        return false;
    WebService::Parameters params;
    setParameter(params, "members", memberList(parties, true));
    setParameter(params, "stream_id", streamId);
    return startAgent(params, nullptr, [this, streamId, completion](WebService::Response& response) {
        processAddMembersResponse(response, streamId, completion);
        next();
    });
}

bool Http::doRemoveMembers(const qor::string& streamId, const Parties& parties, Completion completion)
{
    if (!prepare(removeMembersRequest()))
        return false;
    WebService::Parameters params;
    setParameter(params, "members", memberList(parties, false));
    setParameter(params, "stream_id", streamId);
    return startAgent(params, nullptr, [this, streamId, completion](WebService::Response& response) {
        processRemoveMembersResponse(response, streamId, completion);
        next();
    });
}

bool Http::doUpdateMembers(const qor::string& streamId, const Parties& parties, Completion completion)
{
    if (!prepare(updateMembersRequest()))
        return false;
    qor::json::array members;
    for (const EventHistory::StreamParty& party : parties) {
        qor::json::dict member;
        qor::json::value rights;
        rights.as_int64() = int64_t(party.getRights());
        member.set(view("rights"), std::move(rights));
        member.set(view("uri"), qor::json::value(qor::dialable_address::parse(party.currentTransportUri).text()));
        members.push_back(qor::json::value(std::move(member)));
    }
    WebService::Parameters params;
    setParameter(params, "members", qor::json::writer(members, {}).text());
    setParameter(params, "stream_id", streamId);
    return startAgent(params, nullptr, [this, streamId, completion](WebService::Response& response) {
        processUpdateMembersResponse(response, streamId, completion);
        next();
    });
}

void Http::setError(const WebService::Response& response)
{
    mLog.logAlways("GroupManagementTransport::Http::setError\n%{}", response.dump());
    mLastError = response.getMessage();
    if (mLastError.empty())
        response.getErrors().format(mLastError);
}
} // namespace Softphone::Messaging::GroupManagementTransport
