#include "Registrator/Registrator_AgentWithSmartContacts.h"

#include "Account/Registrator_Account.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Registrator_AgentBase.h"
#include "SSO/Sso_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_integer_text.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_platform.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_bson.h"

#include <utility>

namespace Registrator
{
namespace
{
using Softphone::WebService::Response;

constexpr const char ownerKey[] = "accountId";
constexpr const char checksumKey[] = "checksum";
constexpr const char checksumHeader[] = "x-smart-contacts-checksum";

// A status text that is not wholly a number counts as 0.
int32_t statusOf(const Response& response) noexcept
{
    int32_t status = 0;
    if (!qor::parse_int32(status, response.getStatusCode()))
        return 0;
    return status;
}

const qor::string* textOf(const qor::json::dict& document, const char* key) noexcept
{
    const qor::json::value& found = document.get(key);
    return found.kind() == qor::json::value_kind::string ? &found.get_string() : nullptr;
}

qor::filesystem2::path dataFolderOf(const AgentBase& agent)
{
    return Softphone::Folders::data(agent.getContext().getApplicationId());
}
} // namespace

qor::filesystem2::path AgentWithSmartContacts::cacheFileOf(const AgentBase& agent)
{
    qor::hash::sha1::computer_optimized sha1;
    const qor::array_const_ref<char> id = agent.getId();
    sha1.update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(id.data()), id.size()));
    const qor::string hex = qor::to_hex_string(sha1.finish(), true);
    qor::wstring name(u"sc-");
    qor::convert::append_utf8_as_utf16(name, qor::array_const_ref<char>(hex).slice(0, 16));
    name.append(qor::array_const_ref<char16_t>(u".bson"));
    return dataFolderOf(agent) / name;
}

AgentWithSmartContacts::AgentWithSmartContacts(AgentBase& agent)
    : Softphone::Contacts::CachedSmartContacts(cacheFileOf(agent)), mAgent(agent)
{
    adoptCache();
    Softphone::Engine& context = mAgent.getContext();
    if (const PreferenceKeys::Keys* keys = context.getPreferenceKeys())
        mDeviceId = keys->instSalt.get();
    if (Softphone::Sso::AgentBase* sso = context.getSsoAgent())
        sso->setTokenListener(this, qor::callback<void()>(this, &AgentWithSmartContacts::onSsoTokenChanged));
    mAgent.setAccountChangedListener(
        this, AgentBase::AccountChangedListener(this, &AgentWithSmartContacts::onAccountChanged));
    mAgent.setSettingsChangedListener(
        this, AgentBase::SettingsChangedListener(this, &AgentWithSmartContacts::onSettingsChanged));
}

AgentWithSmartContacts::~AgentWithSmartContacts()
{
    if (Softphone::Sso::AgentBase* sso = mAgent.getContext().getSsoAgent())
        sso->removeTokenListener(this);
    mAgent.removeAccountChangedListener(this);
    mAgent.removeSettingsChangedListener(this);
    qor::message_loop::cancel_all_for(this);
    mWebService.reset();
}

void AgentWithSmartContacts::adoptCache()
{
    if (const qor::string* owner = textOf(mDocument, ownerKey)) {
        if (qor::array_const_ref<char>(*owner) != qor::array_const_ref<char>(mAgent.getId())) {
            mDocument = qor::json::dict();
            rebuildMatches();
        }
        return;
    }
    if (!mDocument.empty())
        return;
    // No file of its own yet: the file all accounts once shared, unless another account took it.
    const qor::filesystem2::path shared = dataFolderOf(mAgent) / u"sc.bson";
    qor::json::value loaded;
    if (!qor::bson::load_file(shared, loaded) || loaded.kind() != qor::json::value_kind::dict ||
        loaded.get_dict().find(ownerKey))
        return;
    mDocument = std::move(loaded.as_dict());
    rebuildMatches();
    if (store())
        qor::filesystem2::remove_file(shared.to_native());
}

bool AgentWithSmartContacts::store()
{
    mDocument.set(ownerKey, qor::json::value(qor::string(mAgent.getId())));
    return save();
}

bool AgentWithSmartContacts::isPermitted() const
{
    return mAgent.getAccount().smartContactsEnabled && CachedSmartContacts::isPermitted();
}

void AgentWithSmartContacts::updateSmartContacts(bool throttled)
{
    if (!isPermitted()) {
        const bool hadList = mDocument.size() > (mDocument.find(ownerKey) ? 1 : 0);
        mDocument = qor::json::dict();
        rebuildMatches();
        if (hadList)
            store();
        return;
    }
    if (throttled && qor::time::absolute_time::now() - mLastRefresh <= throttleSeconds) {
        rebuildMatches();
        return;
    }
    if (textOf(mDocument, checksumKey))
        checkSmartContacts();
    else
        downloadSmartContacts();
}

bool AgentWithSmartContacts::checkSmartContacts()
{
    return startRequest(false);
}

bool AgentWithSmartContacts::downloadSmartContacts()
{
    return startRequest(true);
}

bool AgentWithSmartContacts::startRequest(bool download)
{
    const char* operation = download ? "downloadSmartContacts" : "checkSmartContacts";
    Softphone::Engine& context = mAgent.getContext();
    Softphone::Sso::AgentBase* sso = context.getSsoAgent();
    if (!sso)
        return false;
    if (isRequestRunning()) {
        Logging::log(qor::formatted("AgentWithSmartContacts::%{}() - already pending\n", operation));
        return false;
    }
    if (sso->getToken().empty()) {
        Logging::log(qor::formatted("AgentWithSmartContacts::%{}() - skipped, no SSO token\n", operation));
        return false;
    }
    Softphone::WebService::Parameters variables;
    variables["authToken"] = qor::array_const_ref<char>(sso->getToken());
    variables["deviceId"] = qor::array_const_ref<char>(mDeviceId);

    Softphone::WebService::Request request;
    if (const PreferenceKeys::Keys* keys = context.getPreferenceKeys())
        request.url = Softphone::WebService::literalTemplate(keys->contactSyncHost.get());
    request.url.append("/devices/%deviceId%/smart-contacts");
    request.method = download ? Softphone::WebService::Method::Get : Softphone::WebService::Method::Head;
    request.contentType = "application/x-www-form-urlencoded";
    request.customHeaders = "x-vq-auth-token: %authToken%";
    request.valid = !request.url.empty();

    // The SSO-aware agent puts the token only into https requests; elsewhere the header reads "*****". It renews
    // nothing itself: the request names no "%ssoToken%" and no bad-token status.
    mWebService.reset();
    auto* agent = new Softphone::WebService::SsoAwareAgent(context.getAgentContext(), request, mAgent.getId());
    agent->setTokenParameter("authToken");
    mWebService = qor::auto_ptr<Softphone::WebService::Agent>(agent);
    // The smart contacts are a contact list: tens of MiB.
    mWebService->mMaxBodySize = Softphone::WebService::Agent::listMaxBodySize;
    // The completion runs from a message of its own, so that it may replace or delete the finished request.
    using Handler = void (AgentWithSmartContacts::*)(Response&);
    const Handler handler = download ? &AgentWithSmartContacts::onSmartContactsDownloadComplete
                                     : &AgentWithSmartContacts::onSmartContactsCheckComplete;
    const bool started = mWebService->start(
        Softphone::WebService::Agent::Completion([this, handler](Response& response) {
            qor::message_loop::post(
                qor::make_handing_message(QOR_LOCATION, qor::callback<void(Response)>([this, handler](Response done) {
                                              (this->*handler)(done);
                                          }),
                                          std::move(response)),
                0, qor::message::dispatcher::immediate, this, nullptr);
        }),
        &variables);
    if (!started) {
        mWebService.reset();
        Logging::log(qor::formatted("AgentWithSmartContacts::%{}() - web service failed.\n", operation));
        return false;
    }
    return true;
}

bool AgentWithSmartContacts::tokenTravels() const
{
    const PreferenceKeys::Keys* keys = mAgent.getContext().getPreferenceKeys();
    return keys && qor::array_const_ref<char>::begins_with_nocase(keys->contactSyncHost.get(), "https:");
}

void AgentWithSmartContacts::renewRefusedToken(int32_t status)
{
    // A refusal often comes with a server's own HTML page, which no reader takes: the token is renewed all the
    // same, and its change starts the update again. Over plain http the token was never sent: its refusal says
    // nothing about it, and a renewal would only start the refused request again.
    if (status == 401 && tokenTravels())
        if (Softphone::Sso::AgentBase* sso = mAgent.getContext().getSsoAgent())
            sso->renewToken();
}

void AgentWithSmartContacts::onSmartContactsCheckComplete(Response& response)
{
    const int32_t status = statusOf(response);
    if (!response.isValid()) {
        Logging::log(qor::formatted("checkSmartContacts - failure, response code %{}, format invalid!\n", status));
        renewRefusedToken(status);
        return;
    }
    Logging::log(qor::formatted("checkSmartContacts - response code %{}!\n", status));
    const qor::string* cached = textOf(mDocument, checksumKey);
    const qor::array_const_ref<char> cachedChecksum = cached ? qor::array_const_ref<char>(*cached) : "";
    switch (status) {
    case 200:
        Logging::log(
            qor::formatted("checkSmartContacts - success!\n%{}\n", qor::json::writer(mDocument, "   ").text()));
        if (const Response::Header* header = response.getHeader(checksumHeader);
            header && qor::array_const_ref<char>(header->second) == cachedChecksum) {
            mLastRefresh = qor::time::absolute_time::now();
            return;
        }
        break;
    case 401:
        renewRefusedToken(status);
        break;
    case 404:
        return;
    default:
        break;
    }
    qor::message_loop::post_callback(qor::callback<void()>([this] { downloadSmartContacts(); }), this, nullptr);
}

void AgentWithSmartContacts::onSmartContactsDownloadComplete(Response& response)
{
    const int32_t status = statusOf(response);
    if (!response.isValid()) {
        Logging::log(qor::formatted("downloadSmartContacts - failure, response code %{}, format invalid!\n", status));
        renewRefusedToken(status);
        return;
    }
    if (status != 200) {
        renewRefusedToken(status);
        Logging::log(qor::formatted("downloadSmartContacts - failure, response code %{}!\n", status));
        return;
    }
    Logging::log("downloadSmartContacts - success!\n");
    qor::json::dict kept;
    const qor::json::value& received = response.toJson().get("smartContacts");
    if (received.kind() == qor::json::value_kind::dict) {
        qor::array<qor::json::dict::entry> entries;
        for (const qor::json::dict::entry& entry : received.get_dict()) {
            if (entry.key.empty() || entry.value.kind() != qor::json::value_kind::dict)
                continue;
            const qor::string* uri = textOf(entry.value.get_dict(), "uri");
            if (!uri || uri->empty())
                continue;
            entries.push_back({entry.key, qor::json::value(qor::json::dict({{qor::string("uri"), *uri}}))});
        }
        kept.assign(entries);
    }
    qor::json::dict document;
    document.set("smartContacts", qor::json::value(std::move(kept)));
    if (const Response::Header* header = response.getHeader(checksumHeader))
        document.set(checksumKey, qor::json::value(qor::string(header->second)));
    mDocument = std::move(document);
    rebuildMatches();
    store();
    mLastRefresh = qor::time::absolute_time::now();
    notifyListeners();
}

void AgentWithSmartContacts::onAgentRefresh()
{
    if (mAccountChanged || mSettingsChanged)
        updateSmartContacts(true);
}

void AgentWithSmartContacts::onAccountChanged(const Account*, const Account&, bool unchanged)
{
    mAccountChanged = !unchanged;
}

void AgentWithSmartContacts::onSettingsChanged()
{
    const PreferenceKeys::Keys* keys = mAgent.getContext().getPreferenceKeys();
    mSettingsChanged = keys && (keys->contactSyncHost.isChanged() || keys->smartContactsPermitted.isChanged());
}

void AgentWithSmartContacts::onSsoTokenChanged()
{
    // Also the completion of a request that has just finished, and a download it asked for.
    qor::message_loop::cancel_all_for(this);
    mWebService.reset();
    updateSmartContacts(false);
}
} // namespace Registrator
