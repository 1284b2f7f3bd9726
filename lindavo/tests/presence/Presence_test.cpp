/*
 * Drives a Presence object through its public calls and checks what its attached records hear,
 * kept as strings in one shared log, along with the state read back. Changes of the own presence
 * are held until clock.run_ready() runs the loop, while watcher decisions, list documents and
 * presentities are heard before the call returns. Attaching a record logs an event of its own, so
 * tests clear the log after attaching and before the step they check. The last test changes the
 * set of attached records from inside a callback and counts the calls of each.
 */
#include "Presence_TestModel.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using PresenceTest::contentType;
using PresenceTest::Events;
using PresenceTest::path;
using PresenceTest::Recorder;
using PresenceTest::text;
using Watcher = Presence::Watcher;

const char* const bobList = "<resource-lists xmlns='urn:ietf:params:xml:ns:resource-lists'>"
                            "<list name='friends'><entry uri='sip:bob@example.com'/></list></resource-lists>";

// The tuple id is fixed to t1, so two documents for one entity describe the same tuple. The caller
// owns the returned document and hands it on to setPresentity().
qor::auto_ptr<qor::pidf::presence> presentity(const char* entity, const char* basic)
{
    qor::auto_ptr<qor::pidf::presence> document(new qor::pidf::presence);
    document->entity = entity;
    qor::pidf::find_or_add_tuple(document->tuples, "t1").status.basic = basic;
    return document;
}

class PresenceModel : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the clock and the dispatcher outlive the Presence
    // declared after them.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Held by pointer so that a test can destroy it while records are still attached.
    std::unique_ptr<Presence> presence =
        std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")), dispatcher);
    Events log;
};

TEST_F(PresenceModel, OwnServiceStatusIsCoalescedIntoOneNotificationPerObserver)
{
    Recorder first(log, "1");
    Recorder second(log, "2");
    first.attach(presence.get());
    second.attach(presence.get());
    log.clear();
    presence->setMyServiceStatus(qor::string("acc1"), 0, qor::string("sip:a@192.0.2.1"));
    presence->setMyServiceStatus(qor::string("acc2"), 1, qor::string("sip:b@192.0.2.1"));
    // Both changes are already made, but nothing is heard until the loop runs.
    EXPECT_TRUE(log.empty());
    clock.run_ready();
    // Two changes give one event for each record, not two, and the record attached last comes
    // first.
    EXPECT_EQ(log, (Events{"my 2: ", "my 1: "}));
    const qor::pidf::presence& own = presence->myPresence();
    ASSERT_EQ(own.tuples.size(), 2);
    EXPECT_EQ(text(own.tuples[0]->id), "acc1");
    EXPECT_EQ(text(own.tuples[1]->id), "acc2");
    EXPECT_EQ(presence->myServiceStatus(qor::string("acc1")), 0);
    EXPECT_EQ(presence->myServiceStatus(qor::string("acc2")), 1);

    // Any other status keeps the basic text but still moves contact and timestamp, and notifies again.
    log.clear();
    presence->setMyServiceStatus(qor::string("acc1"), 2, qor::string("sip:c@192.0.2.9"));
    clock.run_ready();
    EXPECT_EQ(log, (Events{"my 2: ", "my 1: "}));
    // The reference taken earlier shows the new state, and acc1 has kept index 0: its tuple is
    // changed in place, not appended again.
    const qor::pidf::tuple& tuple = *own.tuples[0];
    EXPECT_EQ(text(tuple.status.basic), "open");
    EXPECT_EQ(text(tuple.contact.uri), "sip:c@192.0.2.9");
    const std::string stamp = text(tuple.timestamp);
    // Date and time down to the second take 19 characters and ".000Z" takes 5, which makes 24. The
    // length is asserted first because substr(19) throws on a string shorter than 19.
    ASSERT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(stamp.substr(19), ".000Z");
}

TEST_F(PresenceModel, ServiceStatusIsOpenOnlyForTheExactText)
{
    presence->setMyServiceStatus(qor::string("acc"), 0, qor::string());
    qor::pidf::tuple* own = qor::pidf::find_by_id(presence->myPresence().tuples, "acc");
    ASSERT_NE(own, nullptr);
    // Written straight into the stored tuple. It differs from "open" only in its capital, which is
    // enough for the status to read 1, the same as for an account without a tuple.
    own->status.basic = "Open";
    EXPECT_EQ(presence->myServiceStatus(qor::string("acc")), 1);
    EXPECT_EQ(presence->myServiceStatus(qor::string("unknown")), 1);
}

TEST_F(PresenceModel, OwnActivitiesAndNote)
{
    Recorder record(log);
    record.attach(presence.get());
    log.clear();
    // 11 comes twice and 99 is not taken over: the codes read back are 3 and 11, once each and in
    // ascending order, whatever the order they were set in.
    const int32_t codes[] = {11, 3, 11, 99};
    presence->setMyActivities(qor::array_const_ref<int32_t>(codes, 4));
    presence->setMyNote("In a meeting");
    clock.run_ready();
    // The activities and the note were set by separate calls but share one notification.
    EXPECT_EQ(log, (Events{"my: "}));
    qor::array<int32_t> active;
    presence->myActivities(active);
    EXPECT_EQ(std::vector<int32_t>(active.begin(), active.end()), (std::vector<int32_t>{3, 11}));
    EXPECT_EQ(text(presence->myNote()), "In a meeting");
    presence->setMyNote("");
    EXPECT_EQ(text(presence->myNote()), "");
}

TEST_F(PresenceModel, RestrictingNotifiesOnlyOnAChange)
{
    Recorder record(log);
    record.attach(presence.get());
    log.clear();
    EXPECT_FALSE(presence->restricted());
    struct Step
    {
        bool restricted;
        Events heard;
    };
    // The flag starts out false, so the first step changes nothing and stays silent. The second
    // notifies, the third repeats true and is silent, and the fourth notifies again.
    const Step steps[] = {{false, {}}, {true, {"my: "}}, {true, {}}, {false, {"my: "}}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.restricted);
        presence->setRestricted(step.restricted);
        EXPECT_EQ(presence->restricted(), step.restricted);
        // Both getters follow the setter at once; only the notification waits for the loop.
        EXPECT_EQ(presence->isHidden(), step.restricted);
        EXPECT_TRUE(log.empty());
        clock.run_ready();
        EXPECT_EQ(log, step.heard);
        log.clear();
    }

    // Coalesced with another change of the own presence before the loop runs.
    presence->setRestricted(true);
    presence->setMyNote("Away");
    clock.run_ready();
    EXPECT_EQ(log, (Events{"my: "}));
}

TEST_F(PresenceModel, AuthorizationAllowsOnlyAllowedWatchers)
{
    // Brings in one watcher that nobody has decided on. With the three decisions below, the
    // account has four watchers.
    const char* const pending = "<watcherinfo xmlns='urn:ietf:params:xml:ns:watcherinfo' version='0' state='full'>"
                                "<watcher-list resource='sip:me@example.com' package='presence'>"
                                "<watcher id='1' status='pending' event='subscribe'>sip:pending@x</watcher>"
                                "</watcher-list></watcherinfo>";
    presence->setDocument(qor::string("acc"), contentType("application/watcherinfo+xml"), pending);
    presence->decideWatcher(qor::string("acc"), qor::string("sip:allowed@x"), Watcher::Allowed);
    presence->decideWatcher(qor::string("acc"), qor::string("sip:blocked@x"), Watcher::Blocked);
    presence->decideWatcher(qor::string("acc"), qor::string("sip:revoked@x"), Watcher::Revoked);
    struct Case
    {
        const char* account;
        const char* watcher;
        bool allowed;
    };
    // The last case alone is allowed, which shows that the watcher's address is compared without
    // regard to case. The case for "other" shows that a decision counts for its own account only.
    const Case cases[] = {
        {"acc", "sip:pending@x", false}, {"acc", "sip:blocked@x", false},   {"acc", "sip:revoked@x", false},
        {"acc", "sip:nobody@x", false},  {"other", "sip:allowed@x", false}, {"acc", "SIP:ALLOWED@X", true},
    };
    for (const Case& c : cases) {
        const Presence::Permission answer = presence->authorization(qor::string(c.account), c.watcher);
        // Two opposite questions are needed: an allowed watcher must get every permission, a
        // refused one none. Checking only "all" for a refused watcher would let a partial grant
        // pass, since four permissions out of five also make "all" false.
        const bool all = answer.provide_activities && answer.provide_device_id && answer.provide_mood &&
                         answer.provide_status_icon && answer.provide_note;
        const bool any = answer.provide_activities || answer.provide_device_id || answer.provide_mood ||
                         answer.provide_status_icon || answer.provide_note;
        EXPECT_EQ(int32_t(answer.sub_handling), c.allowed ? 30 : 20) << c.account << " " << c.watcher;
        EXPECT_EQ(c.allowed ? all : any, c.allowed) << c.account << " " << c.watcher;
    }
    // Still four: asking about sip:nobody@x did not add a watcher, and asking about the account
    // "other" did not give it one.
    EXPECT_EQ(presence->watchers(qor::string("acc")).size(), 4);
    EXPECT_TRUE(presence->watchers(qor::string("other")).empty());
}

TEST_F(PresenceModel, DecisionsSetTheRecordAndTellSlotSix)
{
    Recorder record(log);
    record.attach(presence.get());
    log.clear();
    presence->decideWatcher(qor::string("acc"), qor::string("sip:w@x"), Watcher::Blocked);
    // Pending does not undo a decision: there is no second event and the state stays Blocked.
    presence->decideWatcher(qor::string("acc"), qor::string("sip:w@x"), Watcher::Pending);
    EXPECT_EQ(log, (Events{"watcher: acc sip:w@x"}));
    // Found although the case differs. With no name given, the display name is the address as it
    // was passed in.
    const Watcher* found = Presence::findWatcher(presence->watchers(qor::string("acc")), "SIP:W@X");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->state, Watcher::Blocked);
    EXPECT_EQ(text(found->displayName), "sip:w@x");
}

TEST_F(PresenceModel, AttachingCallsSlotZeroAndTheLastAttachedHearsFirst)
{
    Recorder first(log, "1");
    // Slot zero is called even when there is no Presence to attach to.
    first.attach(nullptr);
    EXPECT_EQ(log, (Events{"object 1: "}));
    Recorder second(log, "2");
    first.attach(presence.get());
    second.attach(presence.get());
    log.clear();
    presence->decideWatcher(qor::string("acc"), qor::string("sip:w@x"), Watcher::Allowed);
    EXPECT_EQ(log, (Events{"watcher 2: acc sip:w@x", "watcher 1: acc sip:w@x"}));
    // Attaching again moves the record to the head.
    first.attach(presence.get());
    log.clear();
    // The watcher is Allowed already, and the decision is announced all the same.
    presence->decideWatcher(qor::string("acc"), qor::string("sip:w@x"), Watcher::Allowed);
    EXPECT_EQ(log, (Events{"watcher 1: acc sip:w@x", "watcher 2: acc sip:w@x"}));
}

TEST_F(PresenceModel, PathsPrintAsSlashSeparatedComponents)
{
    EXPECT_EQ(text(path({"acc", "friends", "bob"}).toString()), "/acc/friends/bob");
    // A path without components prints as a single slash, not as an empty string.
    EXPECT_EQ(text(path({}).toString()), "/");
}

TEST_F(PresenceModel, DestructionUnlinksEachRecordBeforeItsSlotZero)
{
    std::vector<std::string> heard;
    Presence::Observer first;
    Presence::Observer second;
    first.attach(presence.get());
    second.attach(presence.get());
    // Set after attaching, so the calls made by attach() itself are not recorded.
    first.presenceObjectChanged = [&] { heard.push_back(first.presence() ? "first attached" : "first"); };
    second.presenceObjectChanged = [&] { heard.push_back(second.presence() ? "second attached" : "second"); };
    presence.reset();
    // Had a record still been linked during its callback, presence() would not be null and the
    // text would read "attached".
    EXPECT_EQ(heard, (std::vector<std::string>{"second", "first"}));
}

TEST_F(PresenceModel, PresentitiesWaitSilentlyUntilAListNamesThem)
{
    Recorder record(log);
    record.attach(presence.get());
    log.clear();
    presence->setPresentity(qor::string("acc"), presentity("sip:bob@example.com", "closed"));
    // The same entity in another case, so this document takes the place of the first: the status
    // found below is "open", and there is one tuple.
    presence->setPresentity(qor::string("acc"), presentity("SIP:BOB@example.com", "open"));
    EXPECT_TRUE(log.empty());
    presence->setDocument(qor::string("acc"), contentType("application/resource-lists+xml"), bobList);
    // Entries are announced from the outside in, so a parent is known before its child. The
    // presentity that was waiting is reported after the entry it belongs to.
    EXPECT_EQ(log, (Events{"created: /acc", "created: /acc/friends", "created: /acc/friends/sip:bob@example.com",
                           "entity: sip:bob@example.com", "needed: acc sip:bob@example.com"}));
    const auto* entry = presence->entries().find("sip:bob@example.com");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ((*entry)->document.tuples.size(), 1);
    EXPECT_EQ(text((*entry)->document.tuples[0]->status.basic), "open");
    EXPECT_EQ(presence->otherPresence("sip:bob@example.com"), nullptr);
    log.clear();
    // Now that a list names Bob, a document for him is announced at once, even from another
    // account, and in the spelling of that document.
    presence->setPresentity(qor::string("other"), presentity("sip:Bob@example.com", "closed"));
    EXPECT_EQ(log, (Events{"entity: sip:Bob@example.com"}));
}

// What a record does to itself or to another record inside its callback.
enum class Action
{
    DetachSelf,
    ReattachSelf,
    DestroySelf,
    DetachCalled,
    ReattachCalled,
    DestroyCalled,
    DetachWaiting,
    ReattachWaiting,
    DestroyWaiting,
};

// Keeps the counter together with its record, so destroying a record also takes away its count,
// and the checks below skip it.
struct Counted
{
    Presence::Observer record;
    int calls = 0;
};

TEST_F(PresenceModel, RecordsChangedInsideACallbackLeaveTheOthersCalledOnce)
{
    // Without a list naming Bob, setPresentity() would stay silent and the runs for slot 4 would
    // hear nothing.
    presence->setDocument(qor::string("acc"), contentType("application/resource-lists+xml"), bobList);
    struct Case
    {
        // Serves only as a number in the failure label. What is done follows from the three fields
        // below.
        Action action;
        // The record acted on: 0 is the acting record, 1 one called before it, 2 one still waiting.
        int target;
        bool destroys;
        bool reattaches;
    };
    const Case cases[] = {
        {Action::DetachSelf, 0, false, false},    {Action::ReattachSelf, 0, false, true},
        {Action::DestroySelf, 0, true, false},    {Action::DetachCalled, 1, false, false},
        {Action::ReattachCalled, 1, false, true}, {Action::DestroyCalled, 1, true, false},
        {Action::DetachWaiting, 2, false, false}, {Action::ReattachWaiting, 2, false, true},
        {Action::DestroyWaiting, 2, true, false},
    };
    // Slot 1 is heard through the loop and slot 4 during the call, so all nine cases run against
    // both ways of delivery.
    for (int slot : {1, 4}) {
        for (const Case& c : cases) {
            // Attached w, v, actor, u, t: the walk calls t, u, actor, v, w.
            std::vector<std::unique_ptr<Counted>> records;
            for (int i = 0; i < 5; ++i)
                records.push_back(std::make_unique<Counted>());
            Counted* const actor = records[2].get();
            // Index 3 is u, called just before the actor, and index 1 is v, called just after it.
            Counted* const target = c.target == 0 ? actor : records[c.target == 1 ? 3 : 1].get();
            // Kept for comparing addresses once the record may be gone; it is not dereferenced.
            const Counted* const targetAddress = target;
            bool acted = false;
            for (auto& counted : records) {
                Counted* const self = counted.get();
                std::function<void()> body = [&, self] {
                    // Counted before the action, because DestroySelf frees the counter.
                    ++self->calls;
                    if (self != actor || acted)
                        return;
                    acted = true;
                    if (c.destroys) {
                        // Resetting leaves a null pointer in the vector, so the other records keep
                        // their index and later loops skip the gap.
                        for (auto& owned : records)
                            if (owned.get() == target)
                                owned.reset();
                    } else {
                        // Attaching to null detaches; attaching to the same Presence moves the
                        // record to the head.
                        target->record.attach(c.reattaches ? presence.get() : nullptr);
                    }
                };
                if (slot == 1)
                    self->record.myPresenceChanged = [body] { body(); };
                else
                    self->record.entityPresenceChanged = [body](const qor::string&) { body(); };
                self->record.attach(presence.get());
            }
            if (slot == 1) {
                presence->setMyServiceStatus(qor::string("acc"), 0, qor::string());
                clock.run_ready();
            } else {
                presence->setPresentity(qor::string("acc"), presentity("sip:bob@example.com", "open"));
            }
            const std::string label = "slot " + std::to_string(slot) + " case " + std::to_string(int(c.action));
            for (auto& counted : records) {
                if (!counted)
                    continue;
                // A record taken out before its turn is not called; one attached again hears later notifications.
                const bool missed = counted.get() == targetAddress && c.target == 2;
                // Only v in the three waiting cases misses its call. Attached again, it moves to
                // the head, which the walk has already passed.
                EXPECT_EQ(counted->calls, missed ? 0 : 1) << label;
            }
            // The next notification reaches exactly the records attached now, once each.
            for (auto& counted : records)
                if (counted)
                    counted->calls = 0;
            acted = true;
            // For slot 4 this is the notification being counted. For slot 1 it reaches no
            // callback, so the own status has to change as well.
            presence->setPresentity(qor::string("acc"), presentity("sip:bob@example.com", "closed"));
            if (slot == 1) {
                presence->setMyServiceStatus(qor::string("acc"), 0, qor::string());
                clock.run_ready();
            }
            for (auto& counted : records) {
                // A detached record has a null presence() and is passed over.
                if (counted && counted->record.presence()) {
                    EXPECT_EQ(counted->calls, 1) << label << " afterwards";
                }
            }
        }
    }
}
} // namespace
