// The message rows' tests: account a1 of the conversation history with a download agent the test scripts, and
// messages with attachments stored in that history.
#pragma once

#include "Call_TestHandler.h"
#include "ConversationsTestSupport.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_TransferHandle.h"
#include "text/qor_mime_content_type.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEventCaches.h"
#include "Conversations/StreamEventsModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace message_rows_test
{
namespace EventHistory = Softphone::EventHistory;
namespace Messaging = Softphone::Messaging;
using Attachment = EventHistory::Event::Attachment;
using EventPointer = EventHistory::EventPointer<EventHistory::Event>;

// A download agent that answers `wanted` to the question whether to fetch now and keeps each download it starts; a
// download reports only through `finish`, and not once its handle is gone, as the engine's agents do.
class ScriptedDownloads final : public Registrator::test::FakeDownloadAgent
{
public:
    struct Started
    {
        Messaging::HistoryEventPointer event;
        uint32_t attachmentId;
        qor::shared_ptr<Messaging::DownloadTransfer> transfer;
    };

    explicit ScriptedDownloads(std::vector<std::string>* log) : FakeDownloadAgent(log, "download") {}

    bool needsDownload(const Messaging::HistoryEventPointer& event, uint32_t id, bool limit) override
    {
        asked.push_back(std::to_string(event->eventId()) + " " + std::to_string(id) + " " + std::to_string(limit));
        return wanted;
    }
    qor::auto_ptr<Messaging::MediaDownload::DownloadHandle> download(const Messaging::HistoryEventPointer& event,
                                                                     uint32_t id, Completion completion) override
    {
        qor::shared_ptr<Messaging::DownloadTransfer> transfer(
            new Messaging::DownloadTransfer{nullptr, int32_t(started.size() + 1), std::move(completion)});
        started.push_back({event, id, transfer});
        if (!givesHandles)
            return {};
        return qor::auto_ptr<Messaging::MediaDownload::DownloadHandle>(
            new Messaging::MediaDownload::DownloadHandle(transfer));
    }
    // Reports the download's end to its requester; false when no one listens any more.
    bool finish(size_t index, bool success)
    {
        Started& download = started.at(index);
        Completion report = std::move(download.transfer->statusCallback);
        if (!report)
            return false;
        report({download.event, download.attachmentId, success});
        return true;
    }
    // Whether the requester still holds the handle of the download.
    bool listened(size_t index) const { return bool(started.at(index).transfer->statusCallback); }

    bool wanted = true;
    bool givesHandles = true;
    // "<event id> <attachment id> <size-limit flag>" per question.
    std::vector<std::string> asked;
    std::vector<Started> started;
};

// The calling agent of the test engine with the scripted download agent.
class DownloadingAgent final : public Call::test::CallingAgent
{
public:
    using CallingAgent::CallingAgent;

    Messaging::MediaDownload::Agent* getMediaDownloadAgent() override { return &downloads; }

    std::vector<std::string> journal;
    ScriptedDownloads downloads{&journal};
};

// The conversation history of `conversations_test::History` whose account a1 downloads through the scripted agent,
// with messages and their attachments. Main thread.
class MessageHistory : public conversations_test::History
{
public:
    MessageHistory() : agent(std::make_unique<DownloadingAgent>(sdk.engine, sdk.engine.account("a1", {})))
    {
        // Found before the plain agent of a1.
        sdk.agents.found.insert(sdk.agents.found.begin(), agent.get());
    }
    // The process's attachment records go too: the next test's history numbers its events from 1 again.
    ~MessageHistory()
    {
        std::erase(sdk.agents.found, agent.get());
        StreamEventAttachmentCache& cache = StreamEventAttachmentCache::instance();
        const QMap<EventAttachmentId, CachedAttachmentInfo> kept = cache.entries();
        for (const EventAttachmentId& key : kept.keys())
            cache.remove(key);
    }

    // An attachment of the type, status and path (none when empty), with an original file name when one is given.
    // The history gives it its id when the message is stored.
    static Attachment attachment(const char* contentType, int32_t status, const std::string& path,
                                 const std::string& originalName = {})
    {
        qor::mime::content_type type;
        Attachment made;
        if (*contentType) {
            EXPECT_TRUE(type.parse(qor::array_const_ref<char>(contentType))) << contentType;
            made = Attachment::create(type);
        }
        made.status = status;
        if (!path.empty())
            made.setAttribute("contentPath", EventHistory::Attribute{0, qor::string(path.c_str())});
        if (!originalName.empty())
            made.setOriginalFilename(qor::array_const_ref<char>(originalName.c_str()));
        return made;
    }
    // A stored message of the party with the body and the attachments, which then have their ids.
    EventPointer message(const std::string& party, EventHistory::Direction direction, double timestamp,
                         const std::string& body, const std::vector<Attachment>& attachments = {})
    {
        EventPointer made = History::message(party, direction, timestamp);
        if (!body.empty())
            made->attributes.setText("body", qor::array_const_ref<char>(body.c_str()));
        for (const Attachment& added : attachments)
            made->addAttachment(added);
        made->store();
        return made;
    }

    // The conversation of the event as the conversation view loads it: every event.
    std::unique_ptr<StreamEventsModel> modelOf(const EventPointer& event)
    {
        auto model = std::make_unique<StreamEventsModel>(0, EventsType::AllEvents);
        model->setStream(EventStream(stream(std::string(event->streamKey.c_str())), EventStreamType::All),
                         EventsType::AllEvents);
        return model;
    }
    // The row of the event's attachment of the index (the row of its text without one), as the model makes it.
    static StreamEventsRowInfo rowOf(const EventPointer& event, int index = -1, bool last = true)
    {
        StreamEventsRowInfo row;
        row.eventId = event->eventId();
        row.timestamp = event->timestamp;
        row.direction = int32_t(event->direction);
        if (index < 0) {
            row.kind = StreamEventsRowKind::Message;
        } else {
            row.kind = StreamEventsRowKind::MessageAttachment;
            row.attachmentId = uint32_t(event->attachments[index].id);
            row.isLastAttachment = last;
        }
        return row;
    }

    std::unique_ptr<DownloadingAgent> agent;
};
} // namespace message_rows_test
