// The agents' side of a push processor as a test scripts it: each request is journalled as "<request> <selector>", the
// answers are set beforehand, and the asynchronous requests keep their completions behind a journalled handle until
// the test answers them.
#pragma once

#include "PushNotificationProcessor_TestProcessor.h"
#include "Registrator_TestEngine.h"

#include "Account/Registrator_Account.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Host.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Softphone::PushNotificationProcessor::test
{
// Main thread of the test, which owns it and makes it before the processor over it.
class ScriptedHost final : public Host
{
public:
    // The account id of each selector; one not named belongs to no account.
    std::map<std::string, std::string> accounts;
    // The requests that start something; the others answer an empty handle and drop their completion.
    bool fetches = true;
    bool collects = true;
    bool relayed = true;
    // Whether a stored voicemail summary differs from the one before, as the agents tell their observer.
    std::map<std::string, std::string> voicemails;
    int voicemailChanges = 0;
    // What the relay reported missed, by selector, taken from the front.
    std::map<std::string, std::vector<Call::CallEventPointer>> missedCalls;
    // The accounts of the agents by id, and the background registrations started, by account id.
    std::map<std::string, std::unique_ptr<Registrator::Account>> agentAccounts;
    std::map<std::string, qor::callback<void(bool)>> background;
    int updates = 0;

    // A real transport's fetch in place of the kept completion, when set.
    std::function<qor::auto_ptr<CancelableHandle>(FetchCompletion)> fetcher;
    FetchCompletion fetched;
    CollectCompletion collected;
    OutcomeCompletion outcome;
    SelectorListener missedCallsListener;
    SelectorListener messagesListener;
    Journal journal;

    qor::string findAccountIdBySelector(qor::array_const_ref<char> selector) override
    {
        const auto found = accounts.find(text(selector));
        return found == accounts.end()
                   ? qor::string()
                   : qor::string(qor::array_const_ref<char>(found->second.data(), int32_t(found->second.size())));
    }
    void reportPushNotification(qor::array_const_ref<char>, const qor::json::dict&) override {}
    void cancelPushedCallAsAnsweredElsewhere(const qor::string&) override {}
    void cancelPushedCallAsMissed(const qor::string&) override {}
    void setCallEventsListener(CallEventsListener) override {}
    qor::auto_ptr<CancelableHandle> requestExternalProvisioning(qor::array_const_ref<char>,
                                                                ProvisioningCompletion) override
    {
        return {};
    }
    bool startReprovisioning(qor::callback<void()>) override { return false; }
    qor::shared_ptr<Translations::TranslationService> translations() override { return {}; }

    qor::string collectPushedCall(qor::array_const_ref<char> selector, const qor::string& remote,
                                  const qor::string& media, const qor::string& displayName,
                                  const qor::string& pushId) override
    {
        journal.push_back("collect call " + text(selector) + " " + text(remote) + " " + text(media) + " " +
                          text(displayName) + " " + text(pushId));
        return findAccountIdBySelector(selector);
    }
    qor::string announcePushedCall(qor::array_const_ref<char> idOrSelector, const qor::string& remote,
                                   const qor::string& media, const qor::string& displayName,
                                   const qor::string& pushId) override
    {
        journal.push_back("announce call " + text(idOrSelector) + " " + text(remote) + " " + text(media) + " " +
                          text(displayName) + " " + text(pushId));
        return findAccountIdBySelector(idOrSelector);
    }
    qor::auto_ptr<CancelableHandle> fetchMessages(qor::array_const_ref<char> selector, FetchCompletion done) override
    {
        journal.push_back("fetch " + text(selector));
        if (!fetches || !known(selector))
            return {};
        if (fetcher)
            return fetcher(std::move(done));
        fetched = std::move(done);
        return handle("fetch");
    }
    qor::auto_ptr<CancelableHandle> collectRelayMessages(qor::array_const_ref<char> selector,
                                                         CollectCompletion done) override
    {
        journal.push_back("collect messages " + text(selector) + (done ? "" : " silently"));
        if (!collects || !known(selector))
            return {};
        collected = std::move(done);
        return handle("collection");
    }
    qor::auto_ptr<CancelableHandle> renewRelayRegistration(qor::array_const_ref<char> selector,
                                                           OutcomeCompletion done) override
    {
        journal.push_back("renew " + text(selector));
        return relayRequest(selector, std::move(done), "renewal");
    }
    qor::auto_ptr<CancelableHandle> reportPushTest(qor::array_const_ref<char> selector, const qor::string& pushId,
                                                   OutcomeCompletion done) override
    {
        journal.push_back("push test " + text(selector) + " " + text(pushId));
        return relayRequest(selector, std::move(done), "push test");
    }
    qor::string setVoicemail(qor::array_const_ref<char> selector, const VoicemailStatus& status) override
    {
        if (!known(selector))
            return {};
        const std::string summary = std::to_string(status.newMessages) + "/" + std::to_string(status.oldMessages) +
                                    (status.messagesWaiting ? " waiting " : " none ") + text(status.account);
        std::string& stored = voicemails[text(selector)];
        if (stored != summary)
            ++voicemailChanges;
        stored = summary;
        return findAccountIdBySelector(selector);
    }
    Call::CallEventPointer takeRelayMissedCall(qor::array_const_ref<char> selector) override
    {
        std::vector<Call::CallEventPointer>& queue = missedCalls[text(selector)];
        if (queue.empty())
            return {};
        Call::CallEventPointer first = queue.front();
        queue.erase(queue.begin());
        return first;
    }
    void setRelayListeners(SelectorListener missed, SelectorListener messages) override
    {
        missedCallsListener = std::move(missed);
        messagesListener = std::move(messages);
    }
    const Registrator::Account* findAccount(qor::array_const_ref<char> accountId) override
    {
        const auto found = agentAccounts.find(text(accountId));
        return found == agentAccounts.end() ? nullptr : found->second.get();
    }
    qor::auto_ptr<CancelableHandle> registerInBackground(const qor::string& accountId, int32_t secondsRegistered,
                                                         int32_t secondsWindow, qor::callback<void(bool)> done) override
    {
        journal.push_back("background " + text(accountId) + " " + std::to_string(secondsRegistered) + " " +
                          std::to_string(secondsWindow));
        background[text(accountId)] = std::move(done);
        return handle("background " + text(accountId));
    }
    void updateAgents() override { ++updates; }

    // Runs a kept completion with the arguments; the completion is gone afterwards.
    template <typename Callback, typename... A>
    static void answer(Callback& kept, A&&... arguments)
    {
        Callback done = std::move(kept);
        kept = {};
        if (done)
            done(std::forward<A>(arguments)...);
    }

private:
    bool known(qor::array_const_ref<char> selector) const { return accounts.count(text(selector)) > 0; }
    qor::auto_ptr<CancelableHandle> handle(const std::string& name)
    {
        return qor::auto_ptr<CancelableHandle>(new JournalledHandle(journal, name));
    }
    qor::auto_ptr<CancelableHandle> relayRequest(qor::array_const_ref<char> selector, OutcomeCompletion done,
                                                 const std::string& name)
    {
        if (!relayed || !known(selector))
            return {};
        outcome = std::move(done);
        return handle(name);
    }
};

constexpr int32_t failed = PushNotificationCompletionInfo::Failed;
constexpr int32_t noData = PushNotificationCompletionInfo::NoData;
constexpr int32_t newData = PushNotificationCompletionInfo::NewData;

// A processor of the kind over a scripted host that knows "sel1" as account "a1", on the test engine; every push's
// completion journals its result in `done`.
template <typename Kind>
struct ProcessorFixture : ::testing::Test
{
    ProcessorFixture() { host.accounts = {{"sel1", "a1"}}; }

    Completion journalled()
    {
        return [this](Base&, const PushNotificationCompletionInfo& info) { done.push_back(info.result); };
    }
    qor::auto_ptr<CancelableHandle> push(const qor::xml::tree& tree)
    {
        return processor->handlePushNotification(tree, Softphone::PushToken::Usage::Other, journalled());
    }
    void run() { engine.run(); }

    Registrator::test::Engine engine;
    qor_test::incident_recorder recorder;
    ScriptedHost host;
    std::unique_ptr<Kind> processor = std::make_unique<Kind>(engine.context, host);
    std::vector<int32_t> done;
};
} // namespace Softphone::PushNotificationProcessor::test
