// The contact source "google": the People API connections of the signed-in Google account, paged, converted into
// contact records, kept in "googleContacts.bson" and answered from there.
#pragma once

#include "Contacts/Contacts_Source.h"
#include "Softphone/Softphone_PauseableTimer.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

#include <cstdint>
#include <set>
#include <string>

namespace NumberRewriting
{
class Rewriter;
}

namespace Softphone::OAuth
{
class GoogleAccountManager;
}

namespace Softphone::WebService
{
class Agent;
struct Request;
class Response;
} // namespace Softphone::WebService

namespace Softphone::Contacts::Source
{
class HttpAvatarFetcher;

// The Google source, made by the engine context over the Google account manager (which outlives it) and owned by
// the contact store; on the loop thread. It follows the manager's sign-in, downloads page after page, and answers
// one waiting question per finished download, the others waiting for the next answer.
class Google : public Base
{
public:
    // A download that runs past this many pages is taken for a service that pages for ever.
    static constexpr int32_t maxPages = 10'000;

    explicit Google(OAuth::GoogleAccountManager& manager);
    ~Google() override;

    bool queryTotalContactCount(const ContactBlockChecksums& known, CountCallback callback) override;
    bool queryContactChecksums(const ContactBlockChecksums& known, const ContactBlockIds& ids,
                               ChecksumsCallback callback) override;
    bool queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback) override;
    bool queryAvatar(const qor::json::dict& contact, AvatarCallback callback) override;
    void cancelRequest() override;
    void cancelAvatarRequests() override;
    bool isRequestPending() const override;
    bool isAvatarRequestPending() const override;
    void setActive(bool active) override;
    void login() override;
    void logout() override;
    LoginState loginState() const override { return mLoginState; }
    void settingsChanged() override;

    // Starts the request of one page; an empty token starts a new download.
    bool fetchContacts(bool full, qor::array_const_ref<char> pageToken);
    // The running download asks for every contact, its later pages too.
    bool fullDownload() const noexcept { return mFullDownload; }
    void onRequestDone(::Softphone::WebService::Response& response);
    // Converts the page's persons into the accumulated contacts; the next page's token, empty after the last.
    qor::string processConnections(const qor::json::dict& page);
    qor::json::dict convertPerson(const qor::json::dict& person) const;
    bool responseHasChanged(const ::Softphone::WebService::Response& response,
                            const qor::array<unsigned char>& bytes) const;
    void answerPendingQueries(RequestResult result);
    void onAccountSettingsChanged();
    void onRefreshTimer();

    const qor::filesystem2::path& cacheFilePath() const noexcept { return mCacheFile; }
    const Softphone::PauseableTimer& refreshTimer() const noexcept { return mTimer; }
    const qor::json::dict& accumulated() const noexcept { return mAccumulated; }
    // A new download starts from no pages.
    void resetAccumulated() { mAccumulated = {}; }

protected:
    virtual qor::auto_ptr<::Softphone::WebService::Agent> createAgent(const ::Softphone::WebService::Request& request,
                                                                      qor::array_const_ref<char> accountId);

private:
    void setLoginState(LoginState state);
    void commitSettings();
    bool hasStoredToken() const;
    bool anyWaiting() const noexcept { return mCountCallback || mChecksumsCallback || mBlocksCallback; }
    bool readCache(qor::json::value& document) const;
    qor::optional<int64_t> cacheSeconds() const;
    // A download ends as a failure: the waiting question answered with 3 and the pages received dropped.
    void failDownload();
    void cancelAnswer();
    template <typename Callback>
    bool query(Callback& place, Callback& callback, const ContactBlockIds* ids, int32_t kind);

    OAuth::GoogleAccountManager& mManager;
    qor::filesystem2::path mCacheFile;
    qor::auto_ptr<::Softphone::WebService::Agent> mAgent;
    ContactBlockIds mRequestedIds;
    CountCallback mCountCallback;
    ChecksumsCallback mChecksumsCallback;
    BlocksCallback mBlocksCallback;
    qor::json::dict mAccumulated;
    // The page tokens of the running download, each allowed once.
    std::set<std::string> mPageTokens;
    int32_t mPages = 0;
    bool mFullDownload = false;
    uint32_t mAnswerMessage = 0;
    Softphone::PauseableTimer mTimer;
    qor::auto_ptr<HttpAvatarFetcher> mAvatarFetcher;
    LoginState mLoginState = signedOut;
    // Gone with the source: an answer's call may end it.
    qor::shared_ptr<Google*> mLiveness = qor::make_shared<Google*>(this);
    // Last: destroyed first, it cancels posted answers before what they call goes.
    qor::message::sender mSender;
};
} // namespace Softphone::Contacts::Source
