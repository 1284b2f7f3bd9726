// The copy of the local contacts on the provider's contact-sync service: the device registered, the service's block
// checksums read, the local contacts rebuilt in the service's layout, the differing blocks uploaded and the vanished
// ones deleted, and the stored pictures uploaded one at a time.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_background_work_launcher.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>
#include <deque>

namespace qor::network
{
class communicator2;
namespace http
{
class client;
} // namespace http
} // namespace qor::network

namespace Softphone::Sso
{
class AgentBase;
} // namespace Softphone::Sso

namespace Softphone::WebService
{
class Response;
class SsoAwareAgent;
struct Request;
} // namespace Softphone::WebService

namespace Softphone::Contacts
{
class Storage;

// Where the contact-sync service is and what the device tells it. A value, from the platform's context.
struct ContactSyncSettings
{
    qor::string baseUrl;
    qor::string deviceId;
    qor::string deviceName;
    qor::string platform;
    qor::string defaultCC;
    // Comma-separated ids of the store's sources that are uploaded; empty for every source.
    qor::string sourceFilter;
};

// A copy of the stored contacts kept elsewhere: its state, and the owners told when it stored blocks there. Made and
// owned by the engine context; main thread.
class Sync
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Failed = 2,
        Ready = 3,
    };
    using StateCallback = qor::callback<void(Sync&)>;
    using CompletionListener = qor::callback<void()>;

    explicit Sync(Storage& storage) noexcept : mStorage(storage) {}
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;
    virtual ~Sync();

    virtual bool syncNow() = 0;

    int32_t state() const noexcept { return mState; }
    // Called with the sync whenever the state changes value.
    void setStateCallback(StateCallback callback) { mStateCallback = std::move(callback); }
    // One listener per owner address, a second replacing the first.
    void addCompletionListener(const void* owner, CompletionListener listener);
    void removeCompletionListener(const void* owner);

protected:
    void setState(int32_t state);
    void notifyCompletionListeners() const;

    Storage& mStorage;
    int32_t mState = Idle;

private:
    StateCallback mStateCallback;
    qor::owner_callback_map<void()> mCompletionListeners;
};

// The sync with the provider's service. One queue of steps: each sequence (the first one and one per `syncNow`)
// registers the device when needed, reads the service's checksums, builds the local blocks on a pool thread and
// sends the differing ones; no step starts while another one's request or build is under way. Made and owned by the
// engine context over its store and SSO agent, which outlive it; main thread, but for `buildLocalBlocks`.
class TessaronContactSync final : public Sync
{
public:
    // Listens to the store's contacts and pictures and queues the first sequence.
    TessaronContactSync(Storage& storage, Sso::AgentBase& ssoAgent, qor::network::communicator2& agentContext,
                        ContactSyncSettings settings);
    // Nothing under way reports afterwards.
    ~TessaronContactSync() override;

    // Queues a sequence; true.
    bool syncNow() override;
    // The new settings, with the queue, the agent and any step under way dropped; starts nothing.
    void updateSettings(ContactSyncSettings settings);
    const ContactSyncSettings& settings() const noexcept { return mSettings; }

    // The stored contacts of the sources (unknown ids skipped) in 2^bits blocks by their recomputed checksums,
    // without "__aux"; none when a source's layout changed during the reading. Any thread: it reads the store only
    // through `blockBitsIfRegistered` and `copyBlock`.
    static qor::auto_ptr<ContactBlockSet> buildLocalBlocks(int32_t bits, Storage& storage,
                                                           const qor::array<qor::string>& sourceIds);
    // The ids of the filter's pieces, trimmed; the store's ids for an empty filter. None when the filter names a
    // source the store does not hold: a set without its contacts would delete them from the service.
    static qor::optional<qor::array<qor::string>> filteredSources(qor::array_const_ref<char> filter,
                                                                  const Storage& storage);

    // What the tests look at.
    const ContactBlockChecksums& serverChecksums() const noexcept { return mServerChecksums; }
    int32_t queuedSteps() const noexcept { return int32_t(mOperations.size()); }
    bool stepUnderWay() const noexcept { return mStepUnderWay; }
    int32_t pendingAvatarCount() const noexcept { return mPendingAvatars.size(); }
    bool uploadingAvatar() const noexcept { return mAvatarClient.get() != nullptr; }

private:
    using Step = bool (TessaronContactSync::*)();
    struct SyncOperation
    {
        int32_t sequenceId = 0;
        Step step = nullptr;
        // Runs when the step could not start; true lets the queue go on.
        Step failed = nullptr;
    };
    struct AvatarToSend
    {
        qor::string sourceId;
        qor::string avatarKey;
    };
    struct AvatarOrder
    {
        static bool less(const AvatarToSend& a, const AvatarToSend& b) noexcept
        {
            const int bySource = compareKeyBytes(a.sourceId, b.sourceId);
            return bySource != 0 ? bySource < 0 : compareKeyBytes(a.avatarKey, b.avatarKey) < 0;
        }
    };
    using LocalWork = qor::background_work_handle<qor::auto_ptr<ContactBlockSet>>;

    void appendSequence(bool withDeviceCheck);
    bool continueOperationSequence();
    void runOperations();
    // A step's asynchronous work ended: the queue may go on, after dropping the rest of the sequence on a failure.
    void endOperation(bool succeeded);
    // A step's completion took its turn back, so the next `continueOperationSequence` runs the queue.
    void stepEnded() noexcept { mStepUnderWay = false; }
    void insertFront(Step step, Step failed);

    WebService::Request makeRequest(qor::array_const_ref<char> method, qor::array_const_ref<char> path,
                                    qor::array_const_ref<char> body) const;
    void prepareAgent(const WebService::Request& request);
    bool agentBusy() const;
    // The shared start of the device and checksum steps: false when the agent is busy or the request invalid.
    bool startServiceStep(qor::array_const_ref<char> name, const WebService::Request& request,
                          void (TessaronContactSync::*completion)(WebService::Response&));

    bool checkDeviceExists();
    bool createOrUpdateDevice();
    bool refreshBlockChecksums();
    bool refreshLocalContacts();
    bool syncBlocks();
    bool doSyncBlocks();
    bool deviceStepFailed();
    bool blockStepFailed();
    void onCheckDeviceComplete(WebService::Response& response);
    void onCreateOrUpdateDeviceComplete(WebService::Response& response);
    void onRefreshBlockChecksumsComplete(WebService::Response& response);
    void onLocalContactsLoaded();
    void onSyncBlocksComplete(WebService::Response& response);
    void failSequence();

    void onContactStorageChanged(const qor::string& sourceId);
    void onAvatarChanged(const qor::string& sourceId, const qor::string& contactId, const qor::string& avatarKey);
    bool continueAvatarSync();
    bool doPutAvatar(const AvatarImage& picture);
    void onAvatarPutDone(qor::network::http::client& client);

    Sso::AgentBase& mSsoAgent;
    qor::network::communicator2& mAgentContext;
    ContactSyncSettings mSettings;
    int32_t mNextSequenceId = 1;
    int32_t mCurrentSequenceId = 0;
    std::deque<SyncOperation> mOperations;
    // A step started work whose completion continues the queue.
    bool mStepUnderWay = false;
    ContactBlockChecksums mServerChecksums;
    qor::auto_ptr<WebService::SsoAwareAgent> mAgent;
    qor::array<qor::json::value> mBlocksToUpload;
    qor::array<ContactBlockId> mBlocksToDelete;
    qor::auto_ptr<ContactBlockSet> mLocalBlocks;
    qor::auto_ptr<LocalWork> mLocalContactsWork;
    int32_t mBlockRequestsDone = 0;
    qor::array_set<AvatarToSend, AvatarOrder> mPendingAvatars;
    qor::auto_ptr<qor::network::http::client> mAvatarClient;
    // The client of the last finished upload, dropped at the next completion or with the sync.
    qor::auto_ptr<qor::network::http::client> mSpentAvatarClient;
    qor::message::sender mRunner;
};
} // namespace Softphone::Contacts
