// The conversation view's composer tests: a real history under the test engine, the SDK's events with posts the test
// answers, a recorder the test drives, the information boxes the screen shows, and the screen bound to a conversation.
#pragma once

#include "ConversationsTestSupport.h"

#include "Interface/Softphone_Instance.h"
#include "Messaging/Messaging_Outgoing.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "EngineLogSink.h"
#include "MessageBoxAnswers.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/QtText.h"
#include "Widgets/TextEditWithSend.h"

#include <QFile>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace composer_test
{
namespace EventHistory = Softphone::EventHistory;
using conversations_test::EventPointer;
using softphone_test::BoxAnswers;
using view = qor::array_const_ref<char>;

// Copies by the value's own size, so no terminating zero is needed and the returned string stays
// valid after the viewed memory changes or goes.
inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The real events sub-interface, but for a post the test answers: the answer given (the event stored first when
// `storeBeforeAnswer`), the probe run inside the post. Drafts saved are counted with their bodies. Main thread.
class ScriptedEvents final : public Softphone::Instance::Events
{
public:
    // Takes over the real sub-interface; the calls below that are not scripted end in it, so it
    // must not be null.
    explicit ScriptedEvents(qor::auto_ptr<Events> real) : mReal(std::move(real)) {}

    // Has two outcomes. Without an answer the real engine handles the post and its result is
    // returned; with one the real post is not reached. With `answer` at 1005 and no store, for
    // instance, the caller gets 1005 and the history holds no such event.
    int32_t post(EventPointer event) override
    {
        // Kept first, so a probe already finds the current message in `posted`, and because the
        // pointer is moved away when the real post is called.
        posted.push_back(event);
        if (probe)
            probe();
        if (!answer)
            return mReal->post(std::move(event));
        // Storing changes what a failure means to the composer: a message refused unstored returns
        // to the field, a stored one does not.
        if (storeBeforeAnswer)
            event->store();
        return *answer;
    }
    bool saveDraft(EventPointer draft) override
    {
        // The body is read before the pointer is moved on. A null draft adds no entry but is still
        // forwarded, so the real engine's result for it is kept.
        if (draft)
            savedBodies.push_back(text(Softphone::Messaging::messageBody(*draft)));
        return mReal->saveDraft(std::move(draft));
    }
    // A resend goes straight to the engine: it does not use `answer`, runs no probe and adds
    // nothing to `posted`.
    bool resend(EventPointer event) override { return mReal->resend(std::move(event)); }
    bool queryStreams(EventHistory::StreamQueryResult& out, const EventHistory::StreamFilter& filter,
                      const EventHistory::StreamQueryBounds& bounds) override
    {
        return mReal->queryStreams(out, filter, bounds);
    }
    bool queryEvents(EventHistory::EventQueryResult& out, const EventHistory::EventFilter& filter,
                     const EventHistory::EventQueryBounds& bounds) override
    {
        return mReal->queryEvents(out, filter, bounds);
    }
    uint32_t sumUnread(const EventHistory::StreamFilter& filter) override { return mReal->sumUnread(filter); }
    bool renameStreamKey(view from, view to) override { return mReal->renameStreamKey(from, to); }
    qor::string refreshStream(view key) override { return mReal->refreshStream(key); }
    qor::array<EventPointer> eventsById(qor::array<uint32_t> ids) override { return mReal->eventsById(std::move(ids)); }
    bool deleteStreams(const EventHistory::StreamFilter& filter) override { return mReal->deleteStreams(filter); }
    bool deleteStream(view key) override { return mReal->deleteStream(key); }
    bool deleteEventsWhere(const EventHistory::EventFilter& filter) override
    {
        return mReal->deleteEventsWhere(filter);
    }
    void removeAttachment(EventPointer event, uint32_t id) override { mReal->removeAttachment(std::move(event), id); }
    bool deleteEvents(const qor::array_set<uint32_t>& ids) override { return mReal->deleteEvents(ids); }
    bool deleteAllStreams() override { return mReal->deleteAllStreams(); }
    // Reads come from the real store, so what a test fetches here is what the composer actually
    // saved and not a scripted value.
    EventPointer fetchDraft(const qor::optional<qor::string>& key) override { return mReal->fetchDraft(key); }
    bool fetchDrafts(EventHistory::EventQueryResult& out) override { return mReal->fetchDrafts(out); }
    bool deleteDrafts(const qor::optional<qor::string>& key) override { return mReal->deleteDrafts(key); }
    bool updateTransport(MessageEventPointer event, uint32_t id, bool limit) override
    {
        return mReal->updateTransport(std::move(event), id, limit);
    }
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    startTransportOperation(MessageEventPointer event, uint32_t id,
                            Softphone::Messaging::MediaDownload::Agent::Completion completion) override
    {
        return mReal->startTransportOperation(std::move(event), id, std::move(completion));
    }
    qor::auto_ptr<qor::handle> addContentUploadProgressCallback(ProgressCallback callback) override
    {
        return mReal->addContentUploadProgressCallback(std::move(callback));
    }
    qor::auto_ptr<qor::handle> addContentDownloadProgressCallback(ProgressCallback callback) override
    {
        return mReal->addContentDownloadProgressCallback(std::move(callback));
    }
    bool updateStream(const Softphone::Messaging::ComposingRequest& request) override
    {
        return mReal->updateStream(request);
    }
    qor::array<Softphone::Messaging::InboundComposingInfo> collectComposingInfos() override
    {
        return mReal->collectComposingInfos();
    }

    // Empty means the real engine posts. Zero is an answer too, the successful one, so emptiness
    // and not the number decides.
    std::optional<int32_t> answer;
    // Has no effect while `answer` is empty.
    bool storeBeforeAnswer = false;
    // Runs on the caller's stack before the event is stored or answered, which lets a test see the
    // composer as it stands in the middle of a send.
    std::function<void()> probe;
    std::vector<EventPointer> posted;
    // One entry for each non-null draft saved, empty bodies included. Tests compare the whole
    // list, so a superfluous save shows up as well as a missing one.
    std::vector<std::string> savedBodies;

private:
    qor::auto_ptr<Events> mReal;
};

// A recorder that writes a few bytes into the file it is started on (unless `refuses`) and reports the elapsed time
// the test sets. Main thread.
class ScriptedRecorder final : public Softphone::Instance::Recording
{
public:
    bool start(const qor::filesystem2::path& file, const qor::optional<qor::string>& format) override
    {
        // Noted before the refusal is looked at, so a refused start is listed too, with no file
        // made by this call.
        started.push_back({QtText::fromPath(file), format ? text(*format) : std::string()});
        if (refuses)
            return false;
        // Gives the code that later takes up the recording a file with content. The bytes are no
        // playable audio.
        QFile made(QtText::fromPath(file));
        if (made.open(QIODevice::WriteOnly))
            made.write("OggS recorded");
        recording = true;
        return true;
    }
    void stop() override
    {
        // Counts calls, including those made while nothing is being recorded.
        ++stops;
        recording = false;
    }
    // With `elapsed` at 3000 this gives 3000 during the recording and 0 once stopped, so a caller
    // that needs the length must ask before stopping.
    int32_t recordedDuration() override { return recording ? elapsed : 0; }
    bool isRecording() override { return recording; }

    struct Start
    {
        QString path;
        // Empty when the caller passed no format.
        std::string format;
    };
    std::vector<Start> started;
    int stops = 0;
    int32_t elapsed = 0;
    bool recording = false;
    bool refuses = false;
};

// The history with account a1 and messaging offered, the scripted events and recorder in the SDK, the engine's log,
// and a messages view bound to the conversation with "sip:bob@example.com". Main thread.
class ComposerFixture : public ::testing::Test
{
protected:
    ComposerFixture()
    {
        // Written before the screen is built, so the setting is already in place when the screen
        // first needs it.
        PreferenceStorage().writeString("showSmsTab", "always");
        // Must come before the bind below: binding makes and saves a draft, and tests expect that
        // first empty body in `savedBodies`.
        installScripts();
        // The incoming message brings the conversation into being; its stream key is what the bind
        // needs.
        const EventPointer first = history.message("sip:bob@example.com", EventHistory::Direction::incoming, 1000);
        bobKey = text(first->streamKey);
        screen = std::make_unique<StreamDetailsViewScreen>(EventStreamType::Messages);
        screen->resize(816, 610);
        bind(bobKey);
    }
    ~ComposerFixture() override
    {
        // The screen goes while the engine, the scripted parts and the sink are still there; after
        // that the log sink is taken out.
        screen.reset();
        Logging::setCustomSink({});
    }

    // The scripted parts and the log sink in the SDK root as it is now.
    void installScripts()
    {
        Logging::setEnabled(true);
        sink = new softphone_test::EngineLogSink;
        history.sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        // The real events move out of the root into the wrapper, which then takes their place. Run
        // this once for a given root: a second run would wrap the wrapper, and the fixture would
        // see just the outer one's lists.
        events = new ScriptedEvents(std::move(history.sdk.root->events));
        history.sdk.root->events = qor::auto_ptr<Softphone::Instance::Events>(events);
        recorder = new ScriptedRecorder;
        history.sdk.root->recording = qor::auto_ptr<Softphone::Instance::Recording>(recorder);
    }
    void bind(const std::string& key)
    {
        screen->setEventStream(EventStream(history.stream(key), EventStreamType::Messages));
    }
    template <class W>
    W* child(const char* name) const
    {
        // Null when no child has both this name and this type.
        return screen->findChild<W*>(QString::fromLatin1(name));
    }
    TextEditWithSend* field() const { return child<TextEditWithSend>("messageToSendTextField"); }
    QWidget* widget(const char* name) const { return child<QWidget>(name); }
    // The stored draft of the conversation, as the SDK answers.
    EventPointer draft(const std::string& key) const { return events->fetchDraft(qor::string(key.c_str())); }
    std::string draftBody(const std::string& key) const
    {
        const EventPointer found = draft(key);
        // The marker keeps a missing draft apart from a draft with an empty body, which gives "".
        return found ? text(Softphone::Messaging::messageBody(*found)) : std::string("(no draft)");
    }
    std::vector<std::string> logged(const std::string& start) const { return sink->logged(start); }

    // Declared first and so destroyed last, after the screen that works on it.
    conversations_test::History history;
    // This pointer and the next two do not own. The SDK root holds the objects, so after the root
    // is remade they must be set again by `installScripts` before use.
    softphone_test::EngineLogSink* sink = nullptr;
    ScriptedEvents* events = nullptr;
    ScriptedRecorder* recorder = nullptr;
    std::string bobKey;
    std::unique_ptr<StreamDetailsViewScreen> screen;
};
} // namespace composer_test
