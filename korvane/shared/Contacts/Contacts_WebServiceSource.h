// The contact source "ws": a provisioned web service's contact list, downloaded on a pausable timer and when asked,
// kept in "webServiceContacts.bson", and the conversion of its answers, JSON or XML, into contact records.
#pragma once

#include "Contacts/Contacts_Source.h"
#include "Contacts/Contacts_SourceSettings.h"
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
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace NumberRewriting
{
class Rewriter;
}

namespace Softphone
{
class Engine;
}

namespace Softphone::WebService
{
class Agent;
class Response;
} // namespace Softphone::WebService

namespace Softphone::Contacts::Source
{
class HttpAvatarFetcher;

// The web-service contact source, made and owned by the contact store, on the loop thread. It answers the store's
// questions from its cache file, downloading first where a question needs it; a question of another kind that
// comes while a download runs waits for that download's end, and one answer goes out per finished download. Its
// conversion of an answer never fails: what cannot be read as contacts gives none.
class WebService : public Base
{
public:
    using Settings = WebServiceSettings;
    // Reads the settings anew at each call.
    using SettingsProvider = qor::callback<Settings()>;

    // What travels with one download.
    struct RequestContext
    {
        // A settings change started it: no If-Modified-Since, and the cache is rewritten whatever came.
        bool forced = false;
    };

    // The settings stay at their defaults (no URL) until the first settingsChanged; the refresh runs from now, its
    // first tick in 180 seconds.
    WebService(Softphone::Engine& engine, SettingsProvider provider);
    WebService(const qor::string& name, Softphone::Engine& engine, SettingsProvider provider);
    // Drops what is parked unanswered and abandons a running download.
    ~WebService() override;

    bool queryTotalContactCount(const ContactBlockChecksums& known, CountCallback callback) override;
    bool queryContactChecksums(const ContactBlockChecksums& known, const ContactBlockIds& ids,
                               ChecksumsCallback callback) override;
    bool queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback) override;
    bool queryAvatar(const qor::json::dict& contact, AvatarCallback callback) override;
    // The parked questions stay parked, and the state stays.
    void cancelRequest() override;
    void cancelAvatarRequests() override;
    bool isRequestPending() const override;
    bool isAvatarRequestPending() const override;
    void setActive(bool active) override;
    // Applies new settings that have a URL and differ in more than the content type or the debug logging: a forced
    // download, and the new refresh interval.
    void settingsChanged() override;
    // Starts the agent; false, the agent dropped and the state failed, when it refuses.
    virtual bool startDownload(const RequestContext& context);

    const Settings& settings() const noexcept { return mSettings; }
    // False without a URL, or when the download does not start; a running one is cancelled first.
    bool refreshContacts(const RequestContext& context);
    void onRequestDone(const RequestContext& context, ::Softphone::WebService::Response& response);
    // By the Last-Modified time when the answer has one and the cache file exists, else by the bytes.
    bool responseHasChanged(const ::Softphone::WebService::Response& response,
                            const qor::array<unsigned char>& bytes) const;
    // Answers every parked question: count, then checksums, then blocks, while the source lives.
    void answerParkedQuery(RequestResult result);
    void onRefreshTimer();
    const qor::filesystem2::path& cacheFilePath() const noexcept { return mCacheFile; }
    // Replaces the file whole (a crash leaves the old one or the new one) and gives it the modification time.
    static bool saveCacheFile(const qor::filesystem2::path& file, const qor::array<unsigned char>& bytes,
                              qor::optional<int32_t> lastModified);
    const Softphone::PauseableTimer& refreshTimer() const noexcept { return mTimer; }

    // The BSON bytes of {"contacts": [records]} for a JSON answer, whose "contacts" array holds them.
    qor::array<unsigned char> bsonFromResponse(const qor::json::dict& root) const;
    // The same for an XML answer, the contacts found by `xPath` and `nodeName`.
    qor::array<unsigned char> bsonFromResponse(const qor::xml::tree& root) const;
    // Appends the contacts of an XML answer to output's "contacts" array, made one when it is not.
    void contactsFromResponse(qor::json::dict& output, const qor::xml::tree& root) const;
    // One contact, its keys mapped, before its numbers are rewritten and it is normalized.
    qor::json::dict contactFromJson(const qor::json::dict& object) const;
    qor::json::dict contactFromXml(const qor::xml::tree& element) const;
    // The "contactEntries" of one contact: entries without a "uri" dropped, "type" "tel" by default, and an
    // "entryId" where none came.
    qor::json::array contactEntriesFromJson(const qor::json::array& entries) const;
    qor::json::array contactEntriesFromXml(const qor::xml::tree& entries) const;
    // "displayName" from the first and last names or the company when it is empty, an integer "contactId" as text,
    // and the checksum.
    static void normalizeContact(qor::json::dict& contact);

protected:
    // The conversion and the answers from a cache file alone: without an engine nothing is downloaded.
    explicit WebService(const qor::string& name, qor::filesystem2::path cacheFile = {});
    void setSettings(Settings settings) { mSettings = std::move(settings); }
    // The rewriter of one conversion, loaded with the source's rules; called once per converted answer.
    virtual qor::auto_ptr<NumberRewriting::Rewriter> makeNumberRewriter() const;
    // The agent of the downloads, made by the first one.
    virtual qor::auto_ptr<::Softphone::WebService::Agent> createAgent(const ::Softphone::WebService::Request& request,
                                                                      qor::array_const_ref<char> accountId);
    ::Softphone::WebService::Agent* agent() const noexcept { return mAgent.get(); }
    void dropAgent();
    Softphone::Engine* engine() const noexcept { return mEngine; }

private:
    // Takes each converted contact of an answer, in order.
    using ContactTaker = qor::callback<void(qor::json::dict&&)>;
    // Gives each contact of an XML answer, found by `xPath` and `nodeName`, finished, to `take` in order.
    void eachXmlContact(const qor::xml::tree& root, const ContactTaker& take) const;
    // The contact key of a response key: its mapping, else itself.
    qor::array_const_ref<char> mappedKey(qor::array_const_ref<char> key) const noexcept;
    // The cache file's document; false when it cannot be read.
    bool readCache(qor::json::value& document) const;
    // Whole seconds of the cache file's modification time; none without the file.
    qor::optional<int64_t> cacheSeconds() const;
    bool anyParked() const noexcept { return mCountCallback || mChecksumsCallback || mBlocksCallback; }
    // Reads the cache file and posts the checksums or blocks answer for the ids; false when the file does not read.
    bool postCachedAnswer(const ContactBlockIds& ids, bool checksums);
    // Cancels the posted answer, its question going back to waiting for a download.
    void cancelPostedAnswer();
    void deliverPostedAnswer();

    Settings mSettings;
    SettingsProvider mProvider;
    Softphone::Engine* mEngine = nullptr;
    qor::filesystem2::path mCacheFile;
    qor::auto_ptr<::Softphone::WebService::Agent> mAgent;
    CountCallback mCountCallback;
    ChecksumsCallback mChecksumsCallback;
    BlocksCallback mBlocksCallback;
    // Each waiting question's own ids, so that one never answers with another's division.
    ContactBlockIds mChecksumIds;
    ContactBlockIds mBlockIds;
    // The answer computed from the cache that a posted message delivers; id 0 when none waits.
    uint32_t mPostedAnswerId = 0;
    qor::auto_ptr<ContactBlockChecksums> mPostedChecksums;
    qor::auto_ptr<ContactBlockSet> mPostedBlocks;
    qor::auto_ptr<HttpAvatarFetcher> mAvatarFetcher;
    Softphone::PauseableTimer mTimer;
    // Gone with the source: a caller holding a weak reference learns that an answer's call ended it.
    qor::shared_ptr<WebService*> mLiveness = qor::make_shared<WebService*>(this);
    // Last: destroyed first, it cancels the posted answer before what it calls goes.
    qor::message::sender mAnswerSender;
};
} // namespace Softphone::Contacts::Source
