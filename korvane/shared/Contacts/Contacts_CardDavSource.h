// The contact source "dav": one CardDAV address book, listed by etag, downloaded by block and watched through its
// sync token; its cards are read off the loop thread.
#pragma once

#include "Contacts/Contacts_Source.h"
#include "Contacts/Contacts_SourceSettings.h"
#include "Softphone/Softphone_PauseableTimer.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_background_work_launcher.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <map>
#include <string>

namespace NumberRewriting
{
class Context;
}

namespace qor::network
{
class communicator2;
namespace http
{
class client;
}
} // namespace qor::network

namespace Softphone::Contacts::Source
{
// The CardDAV source, made by the engine context over its network communicator (which outlives it) and owned by the
// contact store; on the loop thread, its responses parsed on pool threads. It keeps nothing on disk: a listing of
// hrefs and etags answers counts and checksums, a multiget of the wanted blocks' hrefs answers blocks, and a
// change of the collection's sync token tells the store to refresh.
class CardDav : public Base
{
public:
    using Settings = CardDavSettings;
    using SettingsProvider = qor::callback<Settings()>;

    struct ContactListEntry
    {
        // Without the quotes that enclosed it.
        qor::string etag;
        qor::string href;
        qor::json::dict contact;
    };
    struct AvatarCacheEntry
    {
        qor::auto_ptr<AvatarImage> image;
        qor::string contactId;
        // The PHOTO text when it was not decoded.
        qor::string photoText;
        double createdAt = 0;
    };
    // By contactId in byte order.
    using AvatarCache = std::map<std::string, AvatarCacheEntry>;
    // What one background parse hands back.
    struct MultiResponseData
    {
        AvatarCache avatarCache;
        qor::array<ContactListEntry> entries;
    };

    // A listing younger than this answers counts and checksums.
    static constexpr double freshSeconds = 10;
    // Photos not asked for by then go at the next poll.
    static constexpr double avatarLifetimeSeconds = 120;
    static constexpr int32_t maxRedirects = 5;

    CardDav(qor::network::communicator2& network, SettingsProvider settingsProvider);
    ~CardDav() override;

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
    void settingsChanged() override;

    // The request bodies as they go out; the multiget's hrefs are XML-escaped.
    static qor::array_const_ref<char> propfindBody() noexcept;
    static qor::array_const_ref<char> etagQueryBody() noexcept;
    static qor::array_const_ref<char> multigetHead() noexcept;
    static qor::string multigetBody(const qor::array<qor::string>& hrefs);
    // The first response's sync token of a PROPFIND answer; empty when the body is none.
    static qor::string parseSyncToken(qor::array_const_ref<char> body);
    // The cards of a multistatus body, read, rewritten and checked; null when the body is no multistatus document.
    static qor::auto_ptr<MultiResponseData> parseMultiResponse(qor::array_const_ref<char> sourceName,
                                                               qor::array_const_ref<char> body,
                                                               const qor::xml::tree& rules,
                                                               const NumberRewriting::Context& context);
    // The entries grouped by the SHA-1 of their etags, divided by the bits, with their checksums.
    static ContactBlockSet buildBlockSet(const qor::array<ContactListEntry>& entries, int32_t bits);

    const Settings& settings() const noexcept { return mSettings; }
    const qor::string& syncToken() const noexcept { return mSyncToken; }
    const qor::array<ContactListEntry>& contactList() const noexcept { return mContactList; }
    double lastParseTime() const noexcept { return mLastParseTime; }
    const AvatarCache& avatarCache() const noexcept { return mAvatarCache; }
    const Softphone::PauseableTimer& refreshTimer() const noexcept { return mRefreshTimer; }
    // A response is being parsed off the loop thread.
    bool isParsing() const noexcept { return bool(mParseWork); }
    // The timer's action: the sync-token poll.
    void onRefreshTimer();

private:
    using Client = qor::network::http::client;
    using ParseDone = qor::callback<void(qor::auto_ptr<MultiResponseData>)>;

    bool sendRequest(qor::auto_ptr<Client>& slot, qor::array_const_ref<char> method, qor::array_const_ref<char> body,
                     void (CardDav::*completion)(Client&));
    void onSyncTokenRequestComplete(Client& client);
    bool requestEtags();
    // Takes the finished REPORT client; false, the pending query failed, unless a 207 came.
    bool takeReportAnswer(Client& client);
    void onEtagRequestComplete(Client& client);
    void onVcardRequestComplete(Client& client);
    void processMultiResponse(qor::array_const_ref<unsigned char> body, ParseDone done);
    void onParseComplete();
    // Each answers the query with success, posted or at once; nothing when it was cleared.
    void finishCountQuery(bool posted);
    void finishChecksumsQuery(bool posted);
    void finishBlocksQuery(bool posted, qor::auto_ptr<ContactBlockSet> set);
    void failPendingQuery(RequestResult::Code result);
    bool isContactListFresh() const noexcept;
    void deliverAvatar(const qor::string& contactId, qor::auto_ptr<AvatarImage> image);
    void postCall(qor::callback<void()> work);
    int32_t requestedBits() const noexcept;

    qor::network::communicator2& mNetwork;
    SettingsProvider mSettingsProvider;
    Settings mSettings;
    qor::string mSyncToken;
    qor::auto_ptr<Client> mReportClient;
    qor::auto_ptr<Client> mPropfindClient;
    // The client whose completion is running, deleted at the next request.
    qor::auto_ptr<Client> mFinishedClient;
    CountCallback mCountCallback;
    ChecksumsCallback mChecksumsCallback;
    BlocksCallback mBlocksCallback;
    AvatarCallback mAvatarCallback;
    uint32_t mAvatarReplyId = 0;
    ContactBlockIds mRequestedBlockIds;
    qor::array<ContactListEntry> mContactList;
    double mLastParseTime = 0;
    AvatarCache mAvatarCache;
    Softphone::PauseableTimer mRefreshTimer;
    qor::auto_ptr<qor::background_work_handle<qor::auto_ptr<MultiResponseData>>> mParseWork;
    ParseDone mParseDone;
    // Last: destroyed first, it cancels posted answers before what they call goes.
    qor::message::sender mSender;
};
} // namespace Softphone::Contacts::Source
