// The contact source "office365": the signed-in Office 365 account's Graph contacts, cloned once and then pulled as
// changes into "office365Contacts.bson", and answered from there.
#pragma once

#include "Contacts/Contacts_Office365Communicator.h"
#include "Contacts/Contacts_Source.h"
#include "Softphone/Softphone_PauseableTimer.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Softphone::OAuth
{
class Office365AccountManager;
}

namespace Softphone::Contacts::Source
{
// The Office 365 source, made by the engine context over the Office 365 account manager (which outlives it) and
// owned by the contact store; on the loop thread. It follows the manager's sign-in; a count or blocks question of a
// cloned source is answered from the repository, a checksums question pulls the changes first; one posted answer
// serves every waiting question. A pull that cannot be applied forgets the delta links, so the next download
// clones.
class Office365 : public Base, public Communication::Office365Communicator::CallbackReceiver
{
public:
    explicit Office365(OAuth::Office365AccountManager& manager);
    ~Office365() override;

    bool queryTotalContactCount(const ContactBlockChecksums& known, CountCallback callback) override;
    bool queryContactChecksums(const ContactBlockChecksums& known, const ContactBlockIds& ids,
                               ChecksumsCallback callback) override;
    bool queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback) override;
    bool queryAvatar(const qor::json::dict& contact, AvatarCallback callback) override;
    void cancelRequest() override;
    void cancelAvatarRequests() override {}
    bool isRequestPending() const override;
    bool isAvatarRequestPending() const override { return false; }
    void setActive(bool active) override;
    void login() override;
    void logout() override;
    LoginState loginState() const override { return mLoginState; }
    void settingsChanged() override;

    void onRequestFailed(bool unauthorized) override;
    void onCloneResult(const qor::json::dict& result) override;
    void onPullResult(const qor::json::dict& result) override;

    // Starts a pull when the source is cloned and `full` is false, else a clone.
    void fetchContacts(bool full);
    void onAccountSettingsChanged();
    void onRefreshTimer();
    // Stored delta links, or "office365IsCloned" on.
    bool isCloned() const;

    const qor::filesystem2::path& repositoryPath() const noexcept { return mRepository; }
    const Softphone::PauseableTimer& refreshTimer() const noexcept { return mTimer; }
    const Office365ContactsCommunicator& communicator() const noexcept { return mCommunicator; }

protected:
    // The agent of each Graph request; tests replace it.
    virtual qor::auto_ptr<::Softphone::WebService::Agent> createAgent(const ::Softphone::WebService::Request& request,
                                                                      qor::array_const_ref<char> accountId);

private:
    void setLoginState(LoginState state);
    void commitSettings();
    bool hasStoredToken() const;
    bool anyWaiting() const noexcept { return mCountCallback || mChecksumsCallback || mBlocksCallback; }
    // The communicator's requests dropped; a download they belonged to ends.
    void stopDownload();
    void postHandleQueries();
    void doHandleQueries();
    // The next download clones: the delta links cleared and "office365IsCloned" off.
    void forgetClone();
    bool saveRepository(qor::json::dict&& list);

    OAuth::Office365AccountManager& mManager;
    Office365ContactsCommunicator mCommunicator;
    Office365ContactProcessor mProcessor;
    qor::filesystem2::path mRepository;
    ContactBlockIds mBlockIds;
    ContactBlockIds mChecksumIds;
    CountCallback mCountCallback;
    ChecksumsCallback mChecksumsCallback;
    BlocksCallback mBlocksCallback;
    Softphone::PauseableTimer mTimer;
    // 0 before the first download, else the last download's RequestResult code.
    int32_t mLastResult = 0;
    bool mChanged = true;
    uint32_t mAnswerMessage = 0;
    LoginState mLoginState = signedOut;
    // Gone with the source: an answer's call may end it.
    qor::shared_ptr<Office365*> mLiveness = qor::make_shared<Office365*>(this);
    // Last: destroyed first, it cancels the posted answer before what it calls goes.
    qor::message::sender mSender;
};
} // namespace Softphone::Contacts::Source
