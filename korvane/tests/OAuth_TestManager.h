// An account manager for the base's tests: the provider slots answer from a table, the setters write a settings
// record standing in for the preference keys and are recorded, the exchanges wait for the test to answer them, and
// the e-mail lookups go to a scripted agent.
#pragma once

#include "Contacts_TestScriptedAgent.h"
#include "OAuth/OAuth_AccountManager.h"
#include "Softphone/Softphone_Engine.h"

#include <map>
#include <string>
#include <vector>

namespace Softphone::OAuth::test
{
// What the test manager's keys hold and what happened to them; outlives the manager.
struct ManagerStore
{
    // One request the manager made, kept with both of its callbacks so that the test decides when
    // and how it ends. Entries stay in the list after they are answered, so succeed() and fail()
    // act on the newest one, and calling either twice answers the same exchange twice.
    struct Exchange
    {
        std::string kind;
        Parameters params;
        Authenticator::Succeeded succeeded;
        Authenticator::Failed failed;
    };

    // The manager's settings callback returns a copy of this record, so a setter's write shows at
    // the next fetch, not in a copy taken before it.
    AccountSettings keys;
    // Setter calls in order, each as name and value: setRefreshPeriod(1800) for a period of 1800
    // seconds.
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::vector<Exchange> exchanges;
    int32_t expired = 0;
    int32_t invalid = 0;
    Contacts::test::Script lookups;

    // The last exchange ends: with the token response, or with the code and message.
    void succeed(const char* json)
    {
        qor::json::dict answer;
        // Malformed JSON marks the test as failed but does not stop here; the callback still runs.
        EXPECT_TRUE(answer.parse(json)) << json;
        // The callback is copied out first: it may make the manager start another exchange, and
        // the push_back could then reallocate the vector and destroy the callback while it runs.
        // At least one exchange must have been recorded, since back() on an empty vector is
        // undefined.
        const Authenticator::Succeeded done = exchanges.back().succeeded;
        done(answer);
    }
    void fail(const char* code, const char* message = "refused")
    {
        // Copied before the call for the same reason as in succeed().
        const Authenticator::Failed done = exchanges.back().failed;
        done(code, message);
    }
};

// Records each exchange instead of sending it.
class RecordingAuthenticator : public Authenticator
{
public:
    RecordingAuthenticator(Softphone::Engine& engine, ManagerStore& store)
        : Authenticator(engine.getAgentContext(), makeTokenRequests("https://token.test/t"), {}), mStore(store)
    {
    }
    void refreshAccessToken(const Parameters& params, Succeeded onSuccess, Failed onFailure) override
    {
        // Neither callback runs here, so the manager goes on waiting until the test calls
        // succeed() or fail().
        mStore.exchanges.push_back({"refresh", params, std::move(onSuccess), std::move(onFailure)});
    }
    void validateAuthCode(const Parameters& params, Succeeded onSuccess, Failed onFailure) override
    {
        mStore.exchanges.push_back({"code", params, std::move(onSuccess), std::move(onFailure)});
    }

private:
    ManagerStore& mStore;
};

// Setters write to the store and the settings callback reads from it, which closes the loop
// without real preference keys. That callback captures the constructor's store argument rather
// than mStore, because the base is constructed before the members.
class TestManager : public AccountManager
{
public:
    // The provider's addresses and scope by slot name: "authorizationUrl", "scope", "tokenUrl", "profileUrl".
    TestManager(
        Softphone::Engine& engine, ManagerStore& store, std::map<std::string, std::string> slots,
        qor::callback<bool()> networkAvailable = [] { return true; })
        : AccountManager(
              engine, [&store] { return store.keys; }, std::move(networkAvailable)),
          mStore(store),
          mSlots(std::move(slots))
    {
    }

    // Both notifications are only counted; the keys stay as they are.
    void onTokenExpired() override { ++mStore.expired; }
    void onInvalidAccount() override { ++mStore.invalid; }
    void openBrowserWithUrl(qor::array_const_ref<char> url, bool askConfirmation) override
    {
        mStore.opened.push_back(std::string(url.data(), size_t(url.size())) + (askConfirmation ? " (ask)" : ""));
    }
    void setAuthCode(qor::array_const_ref<char> code) override
    {
        mStore.keys.authCode = code;
        record("setAuthCode", code);
    }
    void setAccessToken(qor::array_const_ref<char> token) override
    {
        mStore.keys.accessToken = token;
        record("setAccessToken", token);
    }
    void setRefreshToken(qor::array_const_ref<char> token) override
    {
        mStore.keys.refreshToken = token;
        record("setRefreshToken", token);
    }
    void setAccessTokenExpiry(double time) override
    {
        mStore.keys.accessTokenExpiry = time;
        // The time is left out of the call log, which shows empty parentheses; a test reads the
        // value from keys.accessTokenExpiry.
        record("setAccessTokenExpiry", qor::array_const_ref<char>());
    }
    void setRefreshPeriod(int32_t seconds) override
    {
        mStore.keys.refreshPeriod = seconds;
        record("setRefreshPeriod", std::to_string(seconds));
    }
    void setAskForLogin(bool ask) override
    {
        mStore.keys.askForLogin = ask;
        record("setAskForLogin", qor::array_const_ref<char>(ask ? "on" : "off"));
    }
    // Looks up a further slot, "contactsUrl", and ignores the account it is asked for.
    qor::string getContactsLink(qor::array_const_ref<char>) const override { return slot("contactsUrl"); }
    qor::string getAuthorizationUrl() const override { return slot("authorizationUrl"); }
    qor::string getScope() const override { return slot("scope"); }
    qor::string getTokenUrl() const override { return slot("tokenUrl"); }
    qor::string getProfileUrl() const override { return slot("profileUrl"); }
    qor::string getCalendarEventsLink(qor::array_const_ref<char>) const override { return {}; }
    qor::string getCalendarsLink() const override { return {}; }

protected:
    void createAuthenticator() override
    {
        // A replacement authenticator writes to the same store, so exchanges recorded by an
        // earlier one remain answerable.
        setAuthenticator(qor::auto_ptr<Authenticator>(new RecordingAuthenticator(engine(), mStore)));
    }
    void processEmailResponse(const qor::json::dict& profile) override
    {
        updateEmail(profile.get("email").get_string());
    }
    qor::auto_ptr<WebService::Agent> createEmailAgent(const WebService::Request& request,
                                                      qor::array_const_ref<char> accountId) override
    {
        return qor::auto_ptr<WebService::Agent>(
            new Contacts::test::ScriptedAgent(mStore.lookups, engine().getAgentContext(), request, accountId));
    }

private:
    void record(const char* name, qor::array_const_ref<char> value)
    {
        // The view carries its own length and need not end in a zero, so the size is passed
        // explicitly.
        mStore.calls.push_back(std::string(name) + "(" + std::string(value.data(), size_t(value.size())) + ")");
    }
    void record(const char* name, const std::string& value)
    {
        record(name, qor::array_const_ref<char>(value.data(), int32_t(value.size())));
    }
    qor::string slot(const char* name) const
    {
        // A slot missing from the table reads as an empty string, which lets a test leave an
        // address out on purpose.
        const auto found = mSlots.find(name);
        return found == mSlots.end() ? qor::string() : qor::string(found->second.c_str());
    }

    ManagerStore& mStore;
    std::map<std::string, std::string> mSlots;
};
} // namespace Softphone::OAuth::test
