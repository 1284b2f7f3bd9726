// The push requests' records: handles that silence or give up a record, records that wait on several handles,
// and the collection that lets completed records go on a later turn of the loop.
#include "PushNotificationProcessor_TestProcessor.h"

#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"

#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::PushNotificationProcessor;

using Log = std::vector<std::string>;

struct SharedDataOwner
{
    Log log;
};

using Done = qor::callback<void(int32_t)>;

class CancelledRecord : public SharedData<SharedDataOwner, Done>
{
public:
    using SharedData::SharedData;
    ~CancelledRecord() override
    {
        if (owner)
            owner->log.push_back("freed " + std::to_string(id));
    }
    void cancel() override { owner->log.push_back("cancel " + std::to_string(id)); }
};

using test::JournalledHandle;

class WaitingRecord : public MultiHandleCollection<int32_t, SharedDataOwner, Done>
{
public:
    using MultiHandleCollection::MultiHandleCollection;
    void report() override
    {
        if (!completion.empty())
            completion(result);
    }
    void complete() override { owner->log.push_back("complete"); }

    int32_t result = PushNotificationCompletionInfo::Failed;
};

qor::auto_ptr<CancelableHandle> journalled(Log& log, const std::string& name)
{
    return qor::auto_ptr<CancelableHandle>(new JournalledHandle(log, name));
}

TEST(SharedData, EachRecordTemplateCountsItsOwnIds)
{
    SharedDataOwner owner;
    using Other = SharedData<SharedDataOwner, qor::callback<void()>>;
    const Other first(&owner, {});
    const CancelledRecord between(&owner, {});
    const WaitingRecord next(&owner, {});
    const Other second(&owner, {});
    EXPECT_EQ(second.id, first.id + 1) << "records over another callback type count apart";
    EXPECT_EQ(next.id, between.id + 1) << "records over the same owner and callback share the count";
    EXPECT_GE(first.id, 1);
}

TEST(SharedData, ADroppedHandleSilencesTheRecordAndGivesItUpOnlyWhenMarked)
{
    SharedDataOwner owner;
    std::vector<int32_t> heard;
    const Done done = [&](int32_t value) { heard.push_back(value); };

    qor::shared_ptr<CancelledRecord> plain = qor::make_shared<CancelledRecord>(&owner, done);
    qor::auto_ptr<SharedDataHandle<CancelledRecord>> handle(new SharedDataHandle<CancelledRecord>(plain));
    EXPECT_EQ(handle->record(), plain.get());
    handle.reset();
    EXPECT_TRUE(plain->completion.empty()) << "the caller is no longer told";
    EXPECT_TRUE(owner.log.empty()) << "an unmarked handle does not cancel";

    qor::shared_ptr<CancelledRecord> marked = qor::make_shared<CancelledRecord>(&owner, done);
    handle = qor::auto_ptr<SharedDataHandle<CancelledRecord>>(new SharedDataHandle<CancelledRecord>(marked));
    handle->markForCancel();
    handle.reset();
    EXPECT_EQ(owner.log, Log{"cancel " + std::to_string(marked->id)});

    qor::shared_ptr<CancelledRecord> orphan = qor::make_shared<CancelledRecord>(&owner, done);
    orphan->owner = nullptr;
    handle = qor::auto_ptr<SharedDataHandle<CancelledRecord>>(new SharedDataHandle<CancelledRecord>(orphan));
    handle->markForCancel();
    handle.reset();
    EXPECT_EQ(owner.log.size(), 1u) << "a record whose owner went cancels nothing";
    EXPECT_TRUE(heard.empty());
}

TEST(SharedData, CancellingAWaitingRecordGivesUpItsHandlesLastFirstThenCompletes)
{
    SharedDataOwner owner;
    WaitingRecord record(&owner, {});
    record.setHandle(3, journalled(owner.log, "three"));
    record.setHandle(1, journalled(owner.log, "one"));
    record.setHandle(2, journalled(owner.log, "two"));
    record.setHandle(1, journalled(owner.log, "one again"));
    EXPECT_EQ(owner.log, Log{"one dropped"}) << "a replaced handle is dropped";
    record.setHandle(2, {});
    EXPECT_EQ(owner.log, (Log{"one dropped", "two dropped"})) << "an empty handle removes the key";
    EXPECT_TRUE(record.hasPendingHandles());

    owner.log.clear();
    record.cancel();
    EXPECT_EQ(owner.log, (Log{"three cancelled", "one again cancelled", "complete"}));
    EXPECT_FALSE(record.hasPendingHandles());
}

TEST(SharedData, TheCollectionLetsACompletedRecordGoOnTheNextTurn)
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    SharedDataOwner owner;
    qor::auto_ptr<RequestCollection<CancelledRecord>> requests(new RequestCollection<CancelledRecord>);
    qor::shared_ptr<CancelledRecord> record = qor::make_shared<CancelledRecord>(&owner, Done());
    const int32_t id = record->id;
    requests->add(record);
    record.reset();
    EXPECT_EQ(requests->size(), 1);
    EXPECT_TRUE(requests->find(id));
    EXPECT_FALSE(requests->find(id + 1));

    EXPECT_FALSE(requests->requestComplete(id + 1));
    EXPECT_TRUE(requests->requestComplete(id));
    EXPECT_FALSE(requests->requestComplete(id)) << "completed once";
    EXPECT_FALSE(requests->find(id));
    EXPECT_TRUE(owner.log.empty()) << "the record lives until the loop turns";
    clock.run_ready();
    EXPECT_EQ(owner.log, Log{"freed " + std::to_string(id)});

    // What the collection still holds when it goes loses its owner; a completed record waiting for release is
    // freed with it and its release message never runs.
    qor::shared_ptr<CancelledRecord> held = qor::make_shared<CancelledRecord>(&owner, Done());
    qor::shared_ptr<CancelledRecord> waiting = qor::make_shared<CancelledRecord>(&owner, Done());
    requests->add(held);
    requests->add(waiting);
    EXPECT_TRUE(requests->requestComplete(waiting->id));
    waiting.reset();
    requests.reset();
    EXPECT_EQ(held->owner, nullptr);
    clock.run_ready();
}
} // namespace
