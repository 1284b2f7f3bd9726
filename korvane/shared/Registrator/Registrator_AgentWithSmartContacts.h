// The agent's part for smart contacts: the account's list from the provider's contact-sync service, checked
// cheaply with a HEAD and its checksum, downloaded when it changed, and kept in the account's cache file.
#pragma once

#include "Contacts/Contacts_CachedSmartContacts.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace Registrator
{
class AgentBase;
struct Account;

// The agent's part for smart contacts. Runs on the engine's loop thread; one request at a time; a part of its agent.
// Every account has a cache file of its own, whose document names the account in "accountId": a document of another
// account counts as empty. The file that all accounts once shared, "sc.bson", is taken over by the first account that
// finds no file of its own.
class AgentWithSmartContacts : public Softphone::Contacts::CachedSmartContacts
{
public:
    // A successful update holds further throttled ones off for this long.
    static constexpr double throttleSeconds = 300;
    static constexpr const char* sharedCacheFileName = "sc.bson";

    explicit AgentWithSmartContacts(AgentBase& agent);
    AgentWithSmartContacts(const AgentWithSmartContacts&) = delete;
    AgentWithSmartContacts& operator=(const AgentWithSmartContacts&) = delete;
    ~AgentWithSmartContacts() override;

    // A throttled update while an account or settings change was seen; run by the agent's refresh.
    virtual void refreshFeature() { onAgentRefresh(); }
    // A throttled update, for new push tokens.
    virtual void forceUpdate() { updateSmartContacts(true); }

    // The account's "smartContactsEnabled2" and the preference "smartContactsPermitted".
    bool isPermitted() const override;
    // An update whatever the time since the last one.
    void refreshSmartContacts() override { updateSmartContacts(false); }

    void updateSmartContacts(bool throttled);
    bool isRequestRunning() const noexcept { return mWebService && mWebService->isRunning(); }

    // "sc-" and the start of the account id's SHA-1 in hexadecimal, then ".bson", in the user data folder.
    static qor::filesystem2::path cacheFileOf(const AgentBase& agent);

    // The completions of the check and the download, each run from the loop once the request has finished.
    void onSmartContactsCheckComplete(Softphone::WebService::Response& response);
    void onSmartContactsDownloadComplete(Softphone::WebService::Response& response);

protected:
    void onAgentRefresh();
    bool checkSmartContacts();
    bool downloadSmartContacts();
    void onAccountChanged(const Account* previous, const Account& next, bool unchanged);
    void onSettingsChanged();
    void onSsoTokenChanged();

    AgentBase& mAgent;

private:
    // The document when it is the account's own; the shared file when it has none yet.
    void adoptCache();
    bool startRequest(bool download);
    // The service is reached over https, so that its requests carry the token.
    bool tokenTravels() const;
    // Asks for a new token after a 401 to a request that carried it.
    void renewRefusedToken(int32_t status);
    // The document with the owner's id, written to the cache file; false when that failed.
    bool store();

    qor::auto_ptr<Softphone::WebService::Agent> mWebService;
    qor::string mDeviceId;
    bool mAccountChanged = false;
    bool mSettingsChanged = false;
};
} // namespace Registrator
