// A push processor whose relay-dependent handlers a test scripts: each journals its call, the synchronous ones answer
// as scripted, the asynchronous ones keep their completion behind a journalled handle until the test completes them.
#pragma once

#include "Context/Softphone_Context.h"
#include "Context/Softphone_PushProcessorHost.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "qor_test_incidents.h"

#include <map>
#include <string>
#include <vector>

namespace Softphone::PushNotificationProcessor::test
{
using Journal = std::vector<std::string>;

inline std::string text(qor::array_const_ref<char> view)
{
    return std::string(view.data(), size_t(view.size()));
}

// Whether a recorded entry's message holds the text.
inline bool logged(const qor_test::incident_recorder& recorder, const std::string& part)
{
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.find(part) != std::string::npos)
            return true;
    return false;
}

// Journals "<name> dropped" or "<name> cancelled" when it goes.
class JournalledHandle : public CancelableHandle
{
public:
    JournalledHandle(Journal& journal, std::string name) : mJournal(journal), mName(std::move(name)) {}
    ~JournalledHandle() override { mJournal.push_back(mName + (isMarkedForCancel() ? " cancelled" : " dropped")); }

private:
    Journal& mJournal;
    std::string mName;
};

// The context's side of the processor, made before it.
struct TestHost
{
    explicit TestHost(Softphone::Context& context) : host(context) {}

    Softphone::PushProcessorHost host;
};

// The processor under test, over the context's agents; main thread of the test, which owns it.
class TestProcessor : private TestHost, public Base
{
public:
    explicit TestProcessor(Softphone::Context& context) : TestHost(context), Base(context, host, "pnpTest") {}

    // What the synchronous handlers answer.
    bool callAnswer = false;
    bool voiceMailAnswer = false;
    bool otherAnswer = false;
    // Whether the asynchronous handlers start something; their completions by kind name.
    bool startsAsync = true;
    std::map<std::string, Completion> pending;
    // The message handler hands out a handle over a record of its own, as a pickup does.
    bool nested = false;
    using NestedRecord = SharedData<TestProcessor, Completion>;
    qor::shared_ptr<NestedRecord> nestedRecord;
    Journal journal;

    // The nested record reports through its own callback, which its handle's end clears while it runs.
    void finishNested(int32_t result)
    {
        const qor::shared_ptr<NestedRecord> record = nestedRecord;
        if (record->completion)
            record->completion(*this, PushNotificationCompletionInfo(result));
        journal.push_back(std::string("nested completion ") + (record->completion ? "kept" : "cleared"));
    }

    // Completes the kind's pending handler with the result.
    void finish(const std::string& kind, int32_t result)
    {
        Completion done = std::move(pending.at(kind));
        pending.erase(kind);
        if (done)
            done(*this, PushNotificationCompletionInfo(result));
    }

    using Base::handlePushNotificationForReprovisioning;

protected:
    bool handlePushNotificationForCall(const qor::xml::tree&, const qor::stable_string& selector,
                                       const qor::dialable_address& remote, const qor::stable_string& media) override
    {
        journal.push_back("call " + text(selector.view()) + " " + text(remote.text()) + " " + text(media.view()));
        return callAnswer;
    }
    qor::auto_ptr<CancelableHandle> handlePushNotificationForMessage(const qor::xml::tree&,
                                                                     const qor::stable_string& selector,
                                                                     Completion done) override
    {
        journal.push_back("message " + text(selector.view()));
        if (nested) {
            nestedRecord = qor::shared_ptr<NestedRecord>(new NestedRecord(this, std::move(done)));
            return qor::auto_ptr<CancelableHandle>(new SharedDataHandle<NestedRecord>(nestedRecord));
        }
        return start("message", std::move(done));
    }
    bool handlePushNotificationForVoiceMail(const qor::xml::tree&, const qor::stable_string& selector) override
    {
        journal.push_back("voiceMail " + text(selector.view()));
        return voiceMailAnswer;
    }
    qor::auto_ptr<CancelableHandle> handlePushNotificationForPushTest(const qor::xml::tree&,
                                                                      const qor::stable_string& selector,
                                                                      const qor::stable_string& pushId,
                                                                      Completion done) override
    {
        journal.push_back("pushTest " + text(selector.view()) + " " + text(pushId.view()));
        return start("pushTest", std::move(done));
    }
    qor::auto_ptr<CancelableHandle> handlePushNotificationForAboutToExpire(const qor::xml::tree&,
                                                                           const qor::stable_string& selector,
                                                                           Completion done) override
    {
        journal.push_back("aboutToExpire " + text(selector.view()));
        return start("aboutToExpire", std::move(done));
    }
    bool handlePushNotificationForOther(const qor::xml::tree&) override
    {
        journal.push_back("other");
        return otherAnswer;
    }

private:
    qor::auto_ptr<CancelableHandle> start(const std::string& kind, Completion done)
    {
        if (!startsAsync)
            return {};
        pending[kind] = std::move(done);
        return qor::auto_ptr<CancelableHandle>(new JournalledHandle(journal, kind));
    }
};

// A payload of the keys and texts.
inline qor::xml::tree payload(std::initializer_list<std::pair<const char*, const char*>> keys)
{
    qor::xml::tree tree(qor::stable_string::intern("payload"));
    for (const auto& [key, value] : keys)
        tree.children.add(qor::stable_string::intern(key), qor::stable_string::intern(value));
    return tree;
}
} // namespace Softphone::PushNotificationProcessor::test
