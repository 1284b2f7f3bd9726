#include "Contacts/Contacts_TessaronContactSync.h"

#include "Contacts/Contacts_Listeners.h"
#include "Contacts/Contacts_Storage.h"
#include "Logging/Logging_Facility.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_location.h"
#include "net/qor_http_client.h"

#include <utility>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr view devicePath = "/devices/%deviceId%";
constexpr view contactsPath = "/devices/%deviceId%/contacts";
constexpr view blockPath = "/devices/%deviceId%/contacts/%blockId%";
// As the service has it: a block is deleted under the device itself.
constexpr view blockDeletePath = "/devices/%deviceId%/%blockId%";
constexpr view deviceBody = "{\"deviceId\" : \"%deviceId%\", \"displayName\" : \"%deviceName%\", \"platform\" : "
                            "\"%platform%\", \"defaultCC\" : \"%defaultCC%\"}";
constexpr view contactsBody = "{\"contacts\" : *contactsJsonArray*}";
constexpr int32_t agentResetSeconds = 30;

int32_t statusOf(const WebService::Response& response, bool& readable) noexcept
{
    // The whole text as a decimal number, else a failure.
    int32_t status = 0;
    readable = qor::parse_int32(status, response.getStatusCode());
    return readable ? status : 0;
}

// What the store attached to a contact stays on this device.
void dropAux(qor::json::dict& contact)
{
    const int32_t at = contact.lower_bound("__aux");
    if (at >= contact.size() || !(contact.at(at).key == view("__aux")))
        return;
    qor::array<qor::json::dict::entry> kept;
    kept.reserve(contact.size() - 1);
    for (int32_t i = 0; i < contact.size(); ++i)
        if (i != at)
            kept.push_back(std::move(contact.at(i)));
    contact.assign(std::move(kept));
}

int32_t bitsOf(const ContactBlockChecksums& checksums) noexcept
{
    return checksums.empty() ? 0 : checksums.at(0).key.bits;
}
} // namespace

Sync::~Sync() = default;

void Sync::addCompletionListener(const void* owner, CompletionListener listener)
{
    mCompletionListeners.set(owner, std::move(listener));
}

void Sync::removeCompletionListener(const void* owner)
{
    mCompletionListeners.erase(owner);
}

void Sync::setState(int32_t state)
{
    if (state == mState)
        return;
    mState = state;
    if (mStateCallback) {
        const StateCallback callback(mStateCallback);
        callback(*this);
    }
}

void Sync::notifyCompletionListeners() const
{
    notifyEach(mCompletionListeners);
}

TessaronContactSync::TessaronContactSync(Storage& storage, Sso::AgentBase& ssoAgent,
                                         qor::network::communicator2& agentContext, ContactSyncSettings settings)
    : Sync(storage), mSsoAgent(ssoAgent), mAgentContext(agentContext), mSettings(std::move(settings))
{
    mStorage.addContactsListener(this, Storage::SourceCallback(this, &TessaronContactSync::onContactStorageChanged));
    mStorage.addAvatarListener(this, Storage::AvatarListener(this, &TessaronContactSync::onAvatarChanged));
    appendSequence(true);
    continueOperationSequence();
}

TessaronContactSync::~TessaronContactSync()
{
    mStorage.removeContactsListener(this);
    mStorage.removeAvatarListener(this);
    mLocalContactsWork.reset();
    mAvatarClient.reset();
    mSpentAvatarClient.reset();
    mAgent.reset();
    mRunner.cancel_all();
}

bool TessaronContactSync::syncNow()
{
    Logging::log("TessaronContactSync::syncNow\n");
    appendSequence(mState != Ready);
    // A step under way continues the queue when it ends.
    if (!mStepUnderWay)
        continueOperationSequence();
    return true;
}

void TessaronContactSync::updateSettings(ContactSyncSettings settings)
{
    Logging::log("TessaronContactSync::updateSettings()\n");
    mSettings = std::move(settings);
    mOperations.clear();
    mAgent.reset();
    // The step under way ends with its agent or its build, whose completion never comes now.
    mLocalContactsWork.reset();
    mStepUnderWay = false;
    setState(Idle);
}

void TessaronContactSync::appendSequence(bool withDeviceCheck)
{
    const int32_t id = mNextSequenceId++;
    if (withDeviceCheck)
        mOperations.push_back({id, &TessaronContactSync::checkDeviceExists, nullptr});
    mOperations.push_back({id, &TessaronContactSync::refreshBlockChecksums, nullptr});
    mOperations.push_back({id, &TessaronContactSync::refreshLocalContacts, nullptr});
    mOperations.push_back({id, &TessaronContactSync::syncBlocks, nullptr});
}

bool TessaronContactSync::continueOperationSequence()
{
    if (mOperations.empty())
        return false;
    mRunner.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &TessaronContactSync::runOperations)));
    return true;
}

void TessaronContactSync::runOperations()
{
    while (!mStepUnderWay && !mOperations.empty()) {
        const SyncOperation operation = mOperations.front();
        mOperations.pop_front();
        mCurrentSequenceId = operation.sequenceId;
        if ((this->*operation.step)()) {
            mStepUnderWay = true;
            return;
        }
        Logging::log("TessaronContactSync::continueOperationSequence - operation failed synchronously");
        if (operation.failed && !(this->*operation.failed)())
            return;
    }
}

void TessaronContactSync::endOperation(bool succeeded)
{
    stepEnded();
    if (!succeeded)
        while (!mOperations.empty() && mOperations.front().sequenceId == mCurrentSequenceId)
            mOperations.pop_front();
    continueOperationSequence();
}

void TessaronContactSync::insertFront(Step step, Step failed)
{
    mOperations.push_front({mCurrentSequenceId, step, failed});
}

WebService::Request TessaronContactSync::makeRequest(view method, view path, view body) const
{
    WebService::Request request;
    request.url = mSettings.baseUrl.empty() ? qor::string() : qor::formatted("%{}%{}", mSettings.baseUrl, path);
    request.postData = body;
    request.contentType = "application/json";
    request.customHeaders = "x-vq-auth-token: %authToken%";
    request.method = WebService::methodFromText(method);
    request.complete();
    return request;
}

void TessaronContactSync::prepareAgent(const WebService::Request& request)
{
    if (mAgent) {
        mAgent->setRequest(request, view());
        return;
    }
    mAgent.reset(new WebService::SsoAwareAgent(mAgentContext, request));
    mAgent->setUnauthorizedStatus("403");
    mAgent->setTokenParameter("authToken");
    mAgent->mAutoResetTimeout = agentResetSeconds;
    // A contact list: tens of MiB.
    mAgent->mMaxBodySize = WebService::Agent::listMaxBodySize;
}

bool TessaronContactSync::agentBusy() const
{
    return mAgent && mAgent->isRunning();
}

namespace
{
WebService::Parameters requestParameters(const ContactSyncSettings& settings)
{
    WebService::Parameters params;
    params.set("deviceId", qor::stable_string::intern(settings.deviceId));
    params.set("deviceName", qor::stable_string::intern(settings.deviceName));
    params.set("platform", qor::stable_string::intern(settings.platform));
    params.set("defaultCC", qor::stable_string::intern(settings.defaultCC));
    return params;
}
} // namespace

bool TessaronContactSync::startServiceStep(view name, const WebService::Request& request,
                                           void (TessaronContactSync::*completion)(WebService::Response&))
{
    Logging::log(qor::formatted("TessaronContactSync::%{}\n", name));
    if (agentBusy() || !request.valid)
        return false;
    prepareAgent(request);
    const WebService::Parameters params = requestParameters(mSettings);
    return mAgent->start(WebService::Agent::Completion(this, completion), &params);
}

bool TessaronContactSync::checkDeviceExists()
{
    return startServiceStep("checkDeviceExists", makeRequest("get", devicePath, view()),
                            &TessaronContactSync::onCheckDeviceComplete);
}

bool TessaronContactSync::createOrUpdateDevice()
{
    return startServiceStep("createOrUpdateDevice", makeRequest("put", devicePath, deviceBody),
                            &TessaronContactSync::onCreateOrUpdateDeviceComplete);
}

bool TessaronContactSync::refreshBlockChecksums()
{
    return startServiceStep("refreshBlockChecksums", makeRequest("get", contactsPath, view()),
                            &TessaronContactSync::onRefreshBlockChecksumsComplete);
}

bool TessaronContactSync::deviceStepFailed()
{
    failSequence();
    return false;
}

void TessaronContactSync::failSequence()
{
    setState(Failed);
    endOperation(false);
}

void TessaronContactSync::onCheckDeviceComplete(WebService::Response& response)
{
    Logging::log(qor::formatted("TessaronContactSync::onCheckDeviceComplete, status %{s}\n", response.getStatusCode()));
    bool readable = false;
    const int32_t status = statusOf(response, readable);
    if (readable && status == 200) {
        const qor::json::dict answer = response.toJson();
        const qor::json::value* name = answer.find("displayName");
        if (!name || name->kind() != qor::json::value_kind::string) {
            failSequence();
            return;
        }
        stepEnded();
        if (view(name->get_string()) != view(mSettings.deviceName))
            insertFront(&TessaronContactSync::createOrUpdateDevice, &TessaronContactSync::deviceStepFailed);
        continueOperationSequence();
        return;
    }
    if (readable && status == 404) {
        stepEnded();
        insertFront(&TessaronContactSync::createOrUpdateDevice, &TessaronContactSync::deviceStepFailed);
        continueOperationSequence();
        return;
    }
    failSequence();
}

void TessaronContactSync::onCreateOrUpdateDeviceComplete(WebService::Response& response)
{
    Logging::log(
        qor::formatted("TessaronContactSync::onCreateOrUpdateDeviceComplete, status %{s}\n", response.getStatusCode()));
    bool readable = false;
    const int32_t status = statusOf(response, readable);
    if (readable && (status == 200 || status == 201)) {
        stepEnded();
        continueOperationSequence();
        return;
    }
    failSequence();
}

void TessaronContactSync::onRefreshBlockChecksumsComplete(WebService::Response& response)
{
    Logging::log(qor::formatted("TessaronContactSync::onRefreshBlockChecksumsComplete, status %{s}\n",
                                response.getStatusCode()));
    bool readable = false;
    const int32_t status = statusOf(response, readable);
    if (!readable || (status != 200 && status != 201)) {
        failSequence();
        return;
    }
    qor::json::dict answer = response.toJson();
    mServerChecksums = ContactBlockChecksums::fromJson(answer["blocks"].as_array());
    setState(Ready);
    continueAvatarSync();
    stepEnded();
    continueOperationSequence();
}

bool TessaronContactSync::refreshLocalContacts()
{
    const int32_t bits = bitsOf(mServerChecksums);
    Storage* storage = &mStorage;
    // Fixed now, on the main thread; the work reads the store only through its thread-safe readers.
    qor::optional<qor::array<qor::string>> sources = filteredSources(mSettings.sourceFilter, mStorage);
    if (!sources)
        Logging::log("TessaronContactSync::refreshLocalContacts, a filtered source is not in the store\n");
    // Without its sources the work yields no set, and the sequence ends as for any failed build.
    mLocalContactsWork =
        qor::hidden::background_work_launcher::launch(QOR_LOCATION, [bits, storage, sources = std::move(sources)]() {
            return sources ? buildLocalBlocks(bits, *storage, *sources) : qor::auto_ptr<ContactBlockSet>();
        });
    mLocalContactsWork->set_continuation(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &TessaronContactSync::onLocalContactsLoaded)));
    return true;
}

void TessaronContactSync::onLocalContactsLoaded()
{
    Logging::log("TessaronContactSync::onLocalContactsLoaded\n");
    mLocalBlocks = mLocalContactsWork ? mLocalContactsWork->take_result() : qor::auto_ptr<ContactBlockSet>();
    mLocalContactsWork.reset();
    endOperation(bool(mLocalBlocks));
}

qor::optional<qor::array<qor::string>> TessaronContactSync::filteredSources(view filter, const Storage& storage)
{
    qor::array<qor::string> ids;
    if (filter.empty()) {
        for (const qor::string& id : storage.sourceIds())
            ids.push_back(id);
        return ids;
    }
    int32_t start = 0;
    for (int32_t i = 0; i <= filter.size(); ++i)
        if (i == filter.size() || filter[i] == ',') {
            const view piece = filter.slice(start, i - start).trim();
            bool known = false;
            for (const qor::string& id : storage.sourceIds())
                known = known || view(id) == piece;
            if (!known)
                return {};
            ids.push_back(qor::string(piece));
            start = i + 1;
        }
    return ids;
}

qor::auto_ptr<ContactBlockSet> TessaronContactSync::buildLocalBlocks(int32_t bits, Storage& storage,
                                                                     const qor::array<qor::string>& sourceIds)
{
    qor::auto_ptr<ContactBlockSet> set(new ContactBlockSet);
    for (const qor::string& source : sourceIds) {
        const int32_t stored = storage.blockBitsIfRegistered(source);
        for (const ContactBlockId& id : ContactBlockId::allForBits(stored)) {
            const qor::auto_ptr<ContactBlock> block = storage.copyBlock(source, id);
            if (!block)
                continue;
            for (qor::json::dict& contact : block->contacts) {
                dropAux(contact);
                computeContactChecksum(contact);
                const ContactBlockId local = ContactBlockId::fromHexKey(textValue(contact, "checksum"), bits);
                qor::auto_ptr<ContactBlock>& target = (*set)[local];
                if (!target)
                    target.reset(new ContactBlock);
                target->contacts.push_back(std::move(contact));
            }
        }
        // Read across a refresh that changed the layout: the blocks read mix two layouts.
        if (storage.blockBitsIfRegistered(source) != stored)
            return {};
    }
    set->updateChecksums(false);
    return set;
}

bool TessaronContactSync::syncBlocks()
{
    Logging::log("TessaronContactSync::syncBlocks\n");
    if (!mLocalBlocks || mState != Ready || agentBusy())
        return false;
    const int32_t bits = bitsOf(mServerChecksums);
    const ContactBlockChecksums local = mLocalBlocks->checksums();
    ContactBlockIds differing;
    qor::string lines;
    for (const ContactBlockId& id : ContactBlockId::allForBits(bits)) {
        const auto* mine = local.find_entry(id);
        const auto* theirs = mServerChecksums.find_entry(id);
        const bool sync =
            (mine != nullptr) != (theirs != nullptr) || (mine && theirs && view(mine->value) != view(theirs->value));
        if (sync)
            differing.insert(id);
        lines.append(qor::formatted("%{s} block %{s}: local %{s}, server %{s}\n", view(sync ? "SYNC" : "skip"),
                                    id.toString(), mine ? view(mine->value) : view("null"),
                                    theirs ? view(theirs->value) : view("null")));
    }
    Logging::log(lines);
    if (differing.empty())
        return false;
    const qor::json::array uploads = mLocalBlocks->toJson(differing);
    mBlocksToUpload.clear();
    for (const qor::json::value& item : uploads)
        mBlocksToUpload.push_back(item);
    mLocalBlocks.reset();
    mBlocksToDelete.clear();
    for (const ContactBlockId& id : differing) {
        const qor::string text = id.toString();
        bool uploaded = false;
        for (const qor::json::value& item : mBlocksToUpload)
            uploaded = uploaded || (item.kind() == qor::json::value_kind::dict &&
                                    textValue(item.get_dict(), "blockId") == view(text));
        if (uploaded)
            continue;
        Logging::log(qor::formatted("delete block %{s}\n", text));
        mBlocksToDelete.push_back(id);
    }
    mBlockRequestsDone = 0;
    return doSyncBlocks();
}

bool TessaronContactSync::doSyncBlocks()
{
    Logging::log("TessaronContactSync::doSyncBlocks\n");
    // A running agent must not be given another request.
    if (agentBusy())
        return false;
    WebService::Parameters params = requestParameters(mSettings);
    WebService::Request request;
    if (!mBlocksToUpload.empty()) {
        const qor::json::value item = std::move(mBlocksToUpload.back());
        mBlocksToUpload.pop_back();
        const qor::json::dict empty;
        const qor::json::dict& block = item.kind() == qor::json::value_kind::dict ? item.get_dict() : empty;
        const view blockId = textValue(block, "blockId");
        params.set("blockId", qor::stable_string::intern(blockId));
        const qor::json::value* contacts = block.find("contacts");
        params.set(
            "contactsJsonArray",
            qor::stable_string::intern(qor::json::writer(contacts ? *contacts : qor::json::value(), "   ").text()));
        request = blockId == view("0:0") ? makeRequest("post", contactsPath, contactsBody)
                                         : makeRequest("put", blockPath, contactsBody);
    } else if (!mBlocksToDelete.empty()) {
        const ContactBlockId id = mBlocksToDelete.back();
        mBlocksToDelete.pop_back();
        params.set("blockId", qor::stable_string::intern(id.toString()));
        request = makeRequest("delete", blockDeletePath, view());
    } else {
        return false;
    }
    if (!request.valid)
        return false;
    prepareAgent(request);
    return mAgent->start(WebService::Agent::Completion(this, &TessaronContactSync::onSyncBlocksComplete), &params);
}

bool TessaronContactSync::blockStepFailed()
{
    endOperation(false);
    notifyCompletionListeners();
    return false;
}

void TessaronContactSync::onSyncBlocksComplete(WebService::Response& response)
{
    Logging::log(qor::formatted("TessaronContactSync::onSyncBlocksComplete, status %{s}\n", response.getStatusCode()));
    bool readable = false;
    const int32_t status = statusOf(response, readable);
    if (status == 200 || status == 201) {
        ++mBlockRequestsDone;
        stepEnded();
        if (!mBlocksToUpload.empty() || !mBlocksToDelete.empty()) {
            insertFront(&TessaronContactSync::doSyncBlocks, &TessaronContactSync::blockStepFailed);
            continueOperationSequence();
            return;
        }
        continueOperationSequence();
        notifyCompletionListeners();
        return;
    }
    Logging::log(qor::formatted("TessaronContactSync::onSyncBlocksComplete received response:%{}\nbody:%{}\n", status,
                                response.getBody()));
    endOperation(false);
    setState(Failed);
    if (mBlockRequestsDone > 0)
        notifyCompletionListeners();
}

void TessaronContactSync::onContactStorageChanged(const qor::string&)
{
    Logging::log("TessaronContactSync::onContactStorageChanged\n");
    syncNow();
}
} // namespace Softphone::Contacts
