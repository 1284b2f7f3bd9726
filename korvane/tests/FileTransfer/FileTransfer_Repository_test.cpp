// The file transfers' states and the result each change writes into the event, and the repository that owns the
// live transfers: one per event, its change listeners once per pass, its observers once per posted notification.
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_Event.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "FileTransfer/FileTransfer_Repository.h"
#include "core/qor_message_loop.h"
#include "files/qor_filesystem2_path.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using FileTransfer::State;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::StorageState;
namespace test = Softphone::EventHistory::test;

// Gives the assertions a type they can compare with literals and print on failure.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

TEST(FileTransferStates, EveryChangeOfStateWritesTheResultOfItsRow)
{
    // One change of state and the result expected of it. `rejected` matters for some pairs only:
    // Established to Aborting gives 1024 without it and 512 with it, while Established to
    // Terminated gives 16 both ways.
    struct Row
    {
        State from;
        State to;
        bool rejected;
        int32_t result;
    };
    // The results are single bits, and 0 stands for a change that writes no result. The last rows
    // start from states that are already over, or unknown, where a further change must not give a
    // result again.
    const Row rows[] = {
        {State::Trying, State::Ringing, false, 0},
        {State::Trying, State::Established, false, 1},
        {State::Ringing, State::Established, false, 1},
        {State::Trying, State::Terminated, false, 32},
        {State::Ringing, State::Terminated, true, 64},
        {State::Trying, State::Busy, false, 8},
        {State::Ringing, State::Error, false, 128},
        {State::Trying, State::Unauthorized, false, 128},
        {State::Ringing, State::Aborting, false, 0},
        {State::Established, State::Aborting, false, 1024},
        {State::Established, State::Aborting, true, 512},
        {State::Established, State::Terminated, false, 16},
        {State::Established, State::Terminated, true, 16},
        {State::Established, State::Error, false, 0},
        {State::IncomingRinging, State::Established, false, 1},
        {State::IncomingTrying, State::Established, false, 1},
        {State::IncomingIgnored, State::Terminated, false, 2},
        {State::IncomingIgnored, State::Terminated, true, 4},
        {State::IncomingRinging, State::IncomingTrying, false, 0},
        {State::IncomingRinging, State::IncomingIgnored, false, 0},
        {State::IncomingRinging, State::IncomingRejected, false, 4},
        {State::IncomingRinging, State::IncomingMissed, false, 2},
        {State::IncomingIgnored, State::IncomingForwarded, false, 256},
        {State::IncomingRinging, State::AnsweredElsewhere, false, 2048},
        {State::IncomingTrying, State::Aborting, false, 2},
        {State::IncomingIgnored, State::Unknown, false, 2},
        {State::IncomingTrying, State::Error, false, 2},
        {State::IncomingTrying, State::IncomingRinging, false, 2},
        {State::IncomingRinging, State::IncomingRinging, false, 0},
        {State::Terminated, State::Trying, false, 0},
        {State::Unknown, State::Established, false, 0},
        {State::Aborting, State::Terminated, false, 0},
        {State::Busy, State::Terminated, false, 0},
        {State::IncomingRejected, State::Terminated, true, 0},
        {State::AnsweredElsewhere, State::Terminated, false, 0},
    };
    for (const Row& row : rows) {
        // Names the pair in a failure message. As the check below is an EXPECT, the loop goes on
        // and one run reports every wrong row.
        SCOPED_TRACE(text(FileTransfer::toString(row.from)) + " -> " + text(FileTransfer::toString(row.to)) +
                     (row.rejected ? " rejected" : ""));
        EXPECT_EQ(FileTransfer::resultOfTransition(row.from, row.to, row.rejected), row.result);
    }
}

TEST(FileTransferStates, NamesAndValuesOutsideTheStates)
{
    EXPECT_EQ(text(FileTransfer::toString(State::Unknown)), "Unknown");
    EXPECT_EQ(text(FileTransfer::toString(State::IncomingRinging)), "IncomingRinging");
    EXPECT_EQ(text(FileTransfer::toString(State::AnsweredElsewhere)), "AnsweredElsewhere");
    // A number that names no state comes back inside a marker text, in decimal and with its sign,
    // so it can still be read in a log.
    EXPECT_EQ(text(FileTransfer::toString(State(16))), "!!BOGUS!! (16)");
    EXPECT_EQ(text(FileTransfer::toString(State(-1))), "!!BOGUS!! (-1)");
}

// A transfer whose state the test sets; each change goes through the base's result rule and is saved.
class ScriptedTransfer final : public FileTransfer::Base
{
public:
    // `destroyed` is an optional counter that the transfer does not own, so it must outlive the
    // transfer. `storage` may be null, which the test of an offer never written relies on.
    ScriptedTransfer(EventPointer event, Softphone::EventHistory::Storage* storage, int* destroyed = nullptr)
        : Base(qor::string(), std::move(event), storage), mDestroyed(destroyed)
    {
    }
    ~ScriptedTransfer() override
    {
        if (mDestroyed)
            ++*mDestroyed;
    }
    // The order matters: the result is worked out while `mState` still holds the old state, and
    // the save follows so that the row includes it. From the initial IncomingRinging, a move to
    // IncomingMissed puts 2 into the event before it is saved. The notification is posted last and
    // reaches an observer only when the loop runs.
    void moveTo(State next, bool rejected = false)
    {
        updateFileTransferEventForStateTransition(mState, next, rejected);
        mState = next;
        saveEvent();
        postStateNotification();
    }

    const qor::string& getTag() const noexcept override { return mTag; }
    State getState() const override { return mState; }
    // This and the other operations below leave `mState` alone, so the state changes through
    // `moveTo` only.
    bool accept(const qor::filesystem2::path&) override { return false; }
    bool ignore() override { return false; }
    bool reject(bool, qor::array_const_ref<char>) override { return false; }
    bool ring() override { return false; }
    int64_t getTransferredBytes() const override { return 0; }
    int64_t getTotalSize() const override { return 0; }
    bool terminate() override { return true; }

private:
    qor::string mTag;
    // Begins as an offer that has just come in, so the first `moveTo` of a test is a change from
    // IncomingRinging.
    State mState = State::IncomingRinging;
    int* mDestroyed;
};

struct Repository : ::testing::Test
{
    // Each call makes a separate event with the same address, so transfers can be told apart only
    // by their event, not by the other party.
    static FileTransfer::Base::EventPointer fileEvent()
    {
        return FileTransfer::Base::EventPointer(
            Softphone::EventHistory::Event::create(EventType::fileTransfer, test::userAt("sip:bob@example.com")));
    }
    ScriptedTransfer* add(const FileTransfer::Base::EventPointer& event, int* destroyed = nullptr)
    {
        // The repository takes ownership. The raw pointer returned is good only until the transfer
        // is replaced or the repository goes.
        auto* transfer = new ScriptedTransfer(event, &storage, destroyed);
        EXPECT_TRUE(transfers.add(qor::auto_ptr<FileTransfer::Base>(transfer)));
        return transfer;
    }
    // Runs what has been posted so far as one pass; until then no listener or observer is called.
    void run() { clock.run_ready(); }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    // Declared before `transfers` and so destroyed after it: transfers still held at the end of a
    // test write their events into this storage as they go.
    test::TestStorage storage;
    FileTransfer::Repository transfers;
    std::vector<const Softphone::EventHistory::Event*> stateSeen;
    std::vector<const Softphone::EventHistory::Event*> progressSeen;
};

TEST_F(Repository, ASecondTransferOfTheSameEventReplacesAndDestroysTheFirst)
{
    const FileTransfer::Base::EventPointer event = fileEvent();
    const FileTransfer::Base::EventPointer other = fileEvent();
    int destroyed = 0;
    // Only this transfer gets the counter. It dies within the test, while the others live until
    // the fixture is torn down, when the local variable no longer exists.
    add(event, &destroyed);
    add(other);
    ScriptedTransfer* second = add(event);
    EXPECT_EQ(destroyed, 1);
    // Three adds for two events: the third took the place of the first.
    EXPECT_EQ(transfers.size(), 2);
    EXPECT_EQ(transfers.find(*event), second);
    EXPECT_NE(transfers.find(*other), nullptr);
    // An event that was never added is not found, even though its address equals that of the held
    // ones. An empty pointer is refused.
    EXPECT_EQ(transfers.find(*fileEvent()), nullptr);
    EXPECT_FALSE(transfers.add({}));
}

TEST_F(Repository, AddsInOnePassReachTheChangeListenersOnce)
{
    std::vector<std::string> heard;
    transfers.addChangeListener([&heard] { heard.push_back("first"); });
    transfers.addChangeListener([&heard] { heard.push_back("second"); });
    add(fileEvent());
    add(fileEvent());
    // The adds only post the call, so no listener runs inside `add`.
    EXPECT_TRUE(heard.empty()) << "posted";
    run();
    // Two adds in one pass give one call per listener, in the order they were registered.
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
    add(fileEvent());
    run();
    // The add after the first pass posts again, so two more calls join the first two.
    EXPECT_EQ(heard.size(), 4u);
}

TEST_F(Repository, EachPostedNotificationReachesItsObserverOnce)
{
    transfers.setStateObserver([this](const FileTransfer::Base::EventPointer& e) { stateSeen.push_back(e.get()); });
    transfers.setProgressObserver(
        [this](const FileTransfer::Base::EventPointer& e) { progressSeen.push_back(e.get()); });
    const FileTransfer::Base::EventPointer event = fileEvent();
    ScriptedTransfer* transfer = add(event);
    // Two state notifications before the loop runs count as one; the progress notification is
    // armed separately and is not swallowed by them.
    transfer->postStateNotification();
    transfer->postStateNotification();
    transfer->postProgressNotification();
    run();
    EXPECT_EQ(stateSeen, std::vector<const Softphone::EventHistory::Event*>{event.get()}) << "armed once";
    EXPECT_EQ(progressSeen, std::vector<const Softphone::EventHistory::Event*>{event.get()});
    // Works only if delivery armed the notification again. The progress count stays at 1, since
    // arming one kind does not send the other.
    transfer->postStateNotification();
    run();
    EXPECT_EQ(stateSeen.size(), 2u) << "armed again by the repository";
    EXPECT_EQ(progressSeen.size(), 1u);
}

TEST_F(Repository, ANotificationWhoseTransferLeftReachesNoObserver)
{
    transfers.setStateObserver([this](const FileTransfer::Base::EventPointer& e) { stateSeen.push_back(e.get()); });
    const FileTransfer::Base::EventPointer event = fileEvent();
    // The notification is still waiting when the next add destroys its transfer. The event is held
    // again by then, but by another transfer, so the observer must stay silent.
    add(event)->postStateNotification();
    add(event);
    run();
    EXPECT_TRUE(stateSeen.empty());

    // A transfer no repository holds has nothing armed.
    ScriptedTransfer alone(fileEvent(), &storage);
    alone.postStateNotification();
    run();
    EXPECT_TRUE(stateSeen.empty());
}

TEST_F(Repository, TheStatesOfATransferAreWrittenAndAnOfferTakenElsewhereLeavesTheHistory)
{
    const FileTransfer::Base::EventPointer event = fileEvent();
    ScriptedTransfer* transfer = add(event);
    // This change has the result 0, so no attribute appears, yet the event is saved and gets its
    // id.
    transfer->moveTo(State::IncomingIgnored);
    EXPECT_FALSE(event->attributes.contains(qor::array_const_ref<char>("fileTransferResult")));
    ASSERT_NE(event->eventId(), 0u) << "saved";
    // Leaving IncomingIgnored for Terminated gives 4 when rejected and would give 2 otherwise. The
    // row is checked as well as the event, which shows that the result was set before the save.
    transfer->moveTo(State::Terminated, true);
    EXPECT_EQ(text(event->attributes.text("fileTransferResult")), "4");
    EXPECT_EQ(text(storage.events[event->eventId()].attributes.text("fileTransferResult")), "4");

    const FileTransfer::Base::EventPointer elsewhere = fileEvent();
    ScriptedTransfer* taken = add(elsewhere);
    // Saved first so that there is a row to remove; without it the check for a missing row would
    // pass even if nothing was deleted.
    taken->saveEvent();
    const uint32_t id = elsewhere->eventId();
    ASSERT_NE(id, 0u);
    // The result still reaches the event, which this test keeps alive through its own pointer,
    // while the row goes.
    taken->moveTo(State::AnsweredElsewhere);
    EXPECT_EQ(text(elsewhere->attributes.text("fileTransferResult")), "2048");
    EXPECT_EQ(storage.events.count(id), 0u);
    EXPECT_EQ(elsewhere->storageState(), StorageState::removed);

    // One never written is never written.
    const FileTransfer::Base::EventPointer unsaved = fileEvent();
    // With no storage and no id there is nothing to delete, and the event must still end as
    // removed.
    ScriptedTransfer* early = new ScriptedTransfer(unsaved, nullptr);
    EXPECT_TRUE(transfers.add(qor::auto_ptr<FileTransfer::Base>(early)));
    early->moveTo(State::AnsweredElsewhere);
    EXPECT_EQ(unsaved->storageState(), StorageState::removed);
}

// Each event was saved once and changed since; the transfers' destruction writes the changes.
TEST_F(Repository, DestructionReleasesAndSoStoresEveryEvent)
{
    {
        // Lives in an inner scope, so its destruction falls between the two counts of writes.
        FileTransfer::Repository owner;
        for (int i = 0; i < 3; ++i) {
            auto* transfer = new ScriptedTransfer(fileEvent(), &storage);
            transfer->saveEvent();
            // Changes the event after its save and does not write it. Without a change the later
            // save would be skipped and the count would stay at 3.
            transfer->event()->setFileTransferResult(16);
            owner.add(qor::auto_ptr<FileTransfer::Base>(transfer));
        }
        EXPECT_EQ(storage.eventWrites, 3);
    }
    // Three first saves and three at destruction. There are still three rows, because each event
    // kept its id and wrote over its own row.
    EXPECT_EQ(storage.eventWrites, 6);
    ASSERT_EQ(storage.events.size(), 3u);
    for (const auto& [id, row] : storage.events)
        EXPECT_EQ(text(row.attributes.text("fileTransferResult")), "16") << id;
    // The adds posted work that is still waiting; running it now checks that it does not reach
    // into the destroyed repository.
    run();
}
} // namespace
