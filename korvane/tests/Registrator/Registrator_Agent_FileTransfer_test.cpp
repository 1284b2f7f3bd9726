// The SIP agent's outgoing file transfers: the event's file offered to its party over an MSRP session.
#include "Registrator_TestSipAgent.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "siphone/Siphone_BinaryMessage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

struct AgentFileTransfer : ::testing::Test, SipAgentHarness
{
    qor::test::temp_folder files;
};

TEST_F(AgentFileTransfer, TheEventsFileIsOfferedToItsPartyAndTheTransferComesBackEvenUnstarted)
{
    const std::string path = (files.root() / "photo.png").string();
    // The escape ends at P, which is no hex digit, so four bytes are written, matching the "4"
    // given to the event and the size checked below. The temporary stream closes at the end of
    // this statement, so the file is complete before the agent reads it.
    std::ofstream(path, std::ios::binary) << "\x89PNG";
    std::unique_ptr<ScriptedSipAgent> agent = make();
    connect();

    const FileTransfer::Base::EventPointer event = outgoingFileEvent("sip:bob@example.com", path, "4");
    qor::auto_ptr<FileTransfer::Msrp> transfer = agent->createOutgoingFileTransfer(event);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->event().get(), event.get());
    EXPECT_EQ(transfer->storage(), engine.context.getEventHistoryStorage());
    ASSERT_NE(transfer->session(), nullptr);
    const Msrp::BinaryMessage::FileDescription& description = transfer->session()->descriptor();
    EXPECT_EQ(text(description.name), "photo.png");
    EXPECT_EQ(description.size, 4);
    EXPECT_EQ(text(description.contentType.type), "image");
    EXPECT_EQ(text(description.contentType.subtype), "png");
    EXPECT_EQ(description.direction, Msrp::BinaryMessage::FileDescription::sending);

    // An event with no party still yields a transfer object, only without a session, whereas a
    // null event yields no object. Callers therefore have to look at session() and not just at the
    // pointer.
    qor::auto_ptr<FileTransfer::Msrp> nowhere = agent->createOutgoingFileTransfer(outgoingFileEvent("", path, "4"));
    ASSERT_TRUE(nowhere) << "returned whether it started or not";
    EXPECT_EQ(nowhere->session(), nullptr);
    EXPECT_FALSE(agent->createOutgoingFileTransfer({}));
    // The started transfer goes before its agent and the unstarted one outlives it until the end
    // of the test; the run then works off whatever both teardowns posted.
    transfer.reset();
    agent.reset();
    engine.run();
}
} // namespace
