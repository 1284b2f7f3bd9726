/*
 * Exercises the quick-dial storage: where new records go, which changes and removals a priority
 * lets through, how a number finds its record, how the old file is imported and how observers hear
 * of changes. The storage holds its records twice, in memory and in the settings' items element,
 * and several tests compare the two after a change. What survives a restart is tested with
 * reopen(), after a save by the test or by migrate(). The last test leaves the fixture and runs
 * the storage inside a real context.
 */
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "Mergeable/Mergeable_Merge.h"
#include "QuickDial_TestStorage.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using namespace Softphone::QuickDial;
using namespace Softphone::QuickDial::test;
using QuickDial = StorageFixture;

// Missing parent folders are made first. The temporary stream closes at the end of its statement,
// so the content is on disk before the storage looks for it.
void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST_F(QuickDial, NewItemsGoFirstOrLastInRecordsAndSettingsAlike)
{
    qor::xml::tree other = item({{"id", "x"}});
    // Records are recognised by their element name: anything but "item" is refused, even with a
    // good id.
    other.name = qor::stable_string::intern("entry");
    EXPECT_FALSE(storage->applyRecord(other));
    EXPECT_EQ(storage->size(), 0);

    // No position, "back" and an unknown word all mean the end, "front" means the start. The order
    // grows as a, then a,b, then c,a,b, then c,a,b,d.
    EXPECT_TRUE(storage->applyRecord(item({{"id", "a"}}, {{"uri", "100"}})));
    EXPECT_TRUE(storage->applyRecord(item({{"id", "b"}}, {{"pos", "back"}})));
    EXPECT_TRUE(storage->applyRecord(item({{"id", "c"}}, {{"pos", "front"}})));
    EXPECT_TRUE(storage->applyRecord(item({{"id", "d"}}, {{"pos", "middle"}})));
    EXPECT_EQ(recordIds(), "c,a,b,d");
    EXPECT_EQ(storedIds(), "c,a,b,d");

    // A record without an id gets one of 16 characters.
    ASSERT_TRUE(storage->applyRecord(item({}, {{"uri", "200"}})));
    // The fifth record has index 4. An index past the end or below zero gives null instead of
    // failing.
    EXPECT_EQ(idOf(storage->at(4)).size(), 16u);
    EXPECT_EQ(storage->at(5), nullptr);
    EXPECT_EQ(storage->at(-1), nullptr);
    EXPECT_EQ(value(storage->findRecord("a"), "uri"), "100");
    // Ids are compared with regard to case.
    EXPECT_EQ(storage->findRecord("A"), nullptr);

    // What was saved comes back, in order, tagged "legacy" where it had no source.
    storage->save();
    reopen();
    // The fifth id is random, so just the first seven characters are compared.
    EXPECT_EQ(recordIds().substr(0, 7), "c,a,b,d");
    EXPECT_EQ(text(storage->findRecord("a")->attributes.get("priority").value), "1");
    EXPECT_EQ(text(storage->findRecord("a")->children.get("uri").attributes.get("source").value), "legacy");
}

TEST_F(QuickDial, ChangesAndRemovalsFollowPriority)
{
    // The tags go on the record and on each value at priority 10. No detector is given, so no
    // canonical number is added.
    ASSERT_TRUE(storage->applyRecord(makeRecord(item({{"id", "p"}}, {{"uri", "100"}, {"label", "work"}}),
                                                Softphone::Mergeable::Source::provisioning(), nullptr)));
    struct Row
    {
        const char* name;
        std::map<std::string, std::string> attributes;
        bool applied;
        const char* label;
        int32_t size;
    };
    // The rows run in order against the same record. The first four must leave it as it was, the
    // fifth changes its label and the sixth removes it, after which the lookup yields "<no
    // record>".
    const Row rows[] = {
        {"a weaker change", {{"id", "p"}, {"priority", "1"}, {"source", "legacy"}}, false, "work", 1},
        {"an unknown action", {{"id", "p"}, {"priority", "40"}, {"action", "rename"}}, false, "work", 1},
        {"removing an unknown id", {{"id", "q"}, {"action", "remove"}}, false, "work", 1},
        {"a weaker removal", {{"id", "p"}, {"priority", "1"}, {"action", "remove"}}, false, "work", 1},
        {"a change from the screens", {{"id", "p"}, {"priority", "40"}, {"source", "gui"}}, true, "home", 1},
        {"a removal from the screens", {{"id", "p"}, {"priority", "40"}, {"action", "remove"}}, true, "<no record>", 0},
    };
    for (const Row& row : rows) {
        qor::xml::tree change = item(row.attributes);
        // The new label has the user's priority 40 in every row, above the 10 of "work". Where it
        // is refused, it is therefore the record's own priority or action that decides.
        Softphone::Mergeable::mergeValue(change, "label", "home", Softphone::Mergeable::Source::gui(),
                                         Softphone::Mergeable::Filter::AllAllowed());
        EXPECT_EQ(storage->applyRecord(change), row.applied) << row.name;
        EXPECT_EQ(value(storage->findRecord("p"), "label"), row.label) << row.name;
        EXPECT_EQ(storage->size(), row.size) << row.name;
        // The settings element must follow each step, including the refused ones.
        EXPECT_EQ(storage->itemsElement().children.size(), row.size) << row.name;
        // After the removal there is no first child to look at.
        if (storage->size() == 1) {
            EXPECT_EQ(text(storage->itemsElement().children[0].children.get("label").text), row.label) << row.name;
        }
    }

    ASSERT_TRUE(storage->applyRecord(item({{"id", "r"}})));
    EXPECT_FALSE(storage->removeRecord("s"));
    // The removed record passes to the caller and can still be read after the storage has let it
    // go. An unknown id gives null.
    const qor::auto_ptr<qor::xml::tree> removed = storage->removeRecord("r");
    EXPECT_EQ(idOf(removed.get()), "r");
    EXPECT_EQ(storage->size(), 0);
    EXPECT_TRUE(storage->itemsElement().children.empty());
}

TEST_F(QuickDial, NumbersMatchBySuffixAndAddressesByEquality)
{
    storage->applyRecord(item({{"id", "num"}}, {{"uri", "00420601234567"}}));
    storage->applyRecord(item({{"id", "sip"}}, {{"uri", "sip:601234567@example.com"}}));
    storage->applyRecord(item({{"id", "short"}}, {{"uri", "1234567"}}));
    struct Row
    {
        const char* address;
        bool suffix;
        const char* found;
    };
    // By suffix, +420601234567 and 00420601234567 meet in their last nine digits, 601234567. A
    // number shorter than that must match whole: 1234567 finds "short" and not "num", though "num"
    // ends in it, and +11234567 finds nothing. SIP addresses need the same host, with or without
    // the suffix rule.
    const Row rows[] = {
        {"+420601234567", true, "num"},
        {"+420 601 234 567", true, "num"},
        {"+420601234567", false, "<no record>"},
        {"00420601234567", false, "num"},
        {"601234567", true, "num"},
        {"sip:601234567@example.com", true, "sip"},
        {"sip:601234567@example.org", true, "<no record>"},
        {"sip:601234567@example.com", false, "sip"},
        {"1234567", true, "short"},
        {"+11234567", true, "<no record>"},
        {"", true, "<no record>"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(idOf(storage->findRecordByNumber(qor::dialable_address::parse(row.address), row.suffix)), row.found)
            << row.address << (row.suffix ? " by suffix" : "");

    // Thirteen characters of suffix tell the two forms apart.
    keys->minNumberSuffixForContactMatch.set(13);
    // The last 13 characters of the stored number are 0420601234567. The international form is
    // also 13 long but begins with a plus, so it differs in the first one.
    EXPECT_EQ(storage->findRecordByNumber(qor::dialable_address::parse("+420601234567"), true), nullptr);
    EXPECT_EQ(idOf(storage->findRecordByNumber(qor::dialable_address::parse("0420601234567"), true)), "num");
    keys->minNumberSuffixForContactMatch.set(20);
    // With 20 asked for, no number here is long enough for a suffix, and just the full 14
    // characters match.
    EXPECT_EQ(storage->findRecordByNumber(qor::dialable_address::parse("0420601234567"), true), nullptr);
    EXPECT_EQ(idOf(storage->findRecordByNumber(qor::dialable_address::parse("00420601234567"), true)), "num");

    // A record changed in place is found by its new number.
    keys->minNumberSuffixForContactMatch.set(9);
    // The text is changed behind the storage's back, without applyRecord(). The lookup has to go
    // by the record's present value, so a stored index of numbers would need to notice this.
    storage->at(0)->children[0].text = qor::stable_string::intern("00420777000111");
    EXPECT_EQ(idOf(storage->findRecordByNumber(qor::dialable_address::parse("+420777000111"), true)), "num");
    EXPECT_EQ(storage->findRecordByNumber(qor::dialable_address::parse("+420601234567"), true), nullptr);
}

TEST_F(QuickDial, RecordsAreTaggedAndCompletedWithTheCanonicalNumber)
{
    const qor::xml::tree record = makeRecord(item({{"id", "a"}}, {{"uri", "00420601234567"}, {"label", "x"}}),
                                             Softphone::Mergeable::Source::provisioning(), &detector);
    EXPECT_EQ(text(record.attributes.get("priority").value), "10");
    EXPECT_EQ(text(record.attributes.get("source").value), "provisioning");
    EXPECT_EQ(value(&record, "curi"), "+420601234567");
    // The derived number is tagged as a default, the weakest source, so a "curi" that somebody
    // really sets can replace it.
    EXPECT_EQ(text(record.children.get("curi").attributes.get("source").value), "default");
    EXPECT_EQ(text(record.children.get("label").attributes.get("priority").value), "10");

    // A record that has its own tags and "curi" keeps them; an unknown number gets none.
    const qor::xml::tree own = makeRecord(
        item({{"id", "b"}, {"priority", "40"}, {"source", "gui"}}, {{"uri", "00420601234567"}, {"curi", "c"}}),
        Softphone::Mergeable::Source::provisioning(), &detector);
    EXPECT_EQ(text(own.attributes.get("source").value), "gui");
    EXPECT_EQ(value(&own, "curi"), "c");
    // The detector does not know 555, so the record gets no canonical number instead of a copy of
    // the uri.
    const qor::xml::tree unknown =
        makeRecord(item({}, {{"uri", "555"}}), Softphone::Mergeable::Source::gui(), &detector);
    EXPECT_EQ(value(&unknown, "curi"), "");

    EXPECT_EQ(getPortraitLastAttempt(item({}, {{"portraitLastAttempt", "1700000000"}})), 1700000000);
    // The whole text has to be a number: "17x" counts as no attempt, not as 17.
    EXPECT_EQ(getPortraitLastAttempt(item({}, {{"portraitLastAttempt", "17x"}})), 0);
    EXPECT_EQ(text(getDisplayName(item({}, {{"displayName", "Alice"}}))), "Alice");
}

TEST_F(QuickDial, TheOldFileBecomesRecordsAfterTheExistingOnes)
{
    storage->applyRecord(item({{"id", "kept"}}, {{"uri", "1"}}));
    // Each entry becomes a record, with title as displayName, callee as uri and thumb split into
    // portrait and portraitExt. The empty element between the two entries yields nothing, so one
    // existing and two new records make three.
    writeFile(data.folder / "quickdial.xml",
              "<quickdial><entry><title>Alice</title><callee>00420601234567</callee><label>home</label>"
              "<thumb>alice.png</thumb></entry><empty/><entry><title>Bob</title><callee>sip:bob@example.com"
              "</callee></entry></quickdial>");
    // The first file is a leftover of the old cache and is deleted. The second is one letter short
    // of the prefix "qdcache" and must stay, as must the picture that Alice's record uses.
    writeFile(data.folder / "qdimages" / "qdcache1", "old");
    writeFile(data.folder / "qdimages" / "qdcach", "short");
    writeFile(data.folder / "qdimages" / "alice.png", "picture");
    ASSERT_TRUE(storage->migrate());

    ASSERT_EQ(storage->size(), 3);
    EXPECT_EQ(idOf(storage->at(0)), "kept");
    const qor::xml::tree* alice = storage->at(1);
    EXPECT_EQ(idOf(alice).size(), 16u);
    EXPECT_NE(idOf(alice), idOf(storage->at(2)));
    EXPECT_EQ(value(alice, "displayName"), "Alice");
    EXPECT_EQ(value(alice, "uri"), "00420601234567");
    // The import also asks the detector, so old entries get their canonical number without being
    // edited.
    EXPECT_EQ(value(alice, "curi"), "+420601234567");
    EXPECT_EQ(value(alice, "label"), "home");
    EXPECT_EQ(value(alice, "portrait"), "alice");
    EXPECT_EQ(value(alice, "portraitExt"), "png");
    // Imported entries come in as defaults, so provisioning and the user can both override them.
    EXPECT_EQ(text(alice->attributes.get("source").value), "default");
    EXPECT_EQ(value(storage->at(2), "uri"), "sip:bob@example.com");
    EXPECT_EQ(value(storage->at(2), "portrait"), "");
    EXPECT_EQ(value(storage->at(2), "portraitExt"), "");

    // The old file goes once its entries are saved. Its absence is what makes a second migrate()
    // add nothing and still succeed.
    EXPECT_FALSE(std::filesystem::exists(data.folder / "quickdial.xml"));
    EXPECT_FALSE(std::filesystem::exists(data.folder / "qdimages" / "qdcache1"));
    EXPECT_TRUE(std::filesystem::exists(data.folder / "qdimages" / "qdcach"));
    EXPECT_TRUE(std::filesystem::exists(data.folder / "qdimages" / "alice.png"));

    // It was saved: the records come back from the document, and nothing is imported twice.
    reopen();
    EXPECT_EQ(storage->size(), 3);
    ASSERT_TRUE(storage->migrate());
    EXPECT_EQ(storage->size(), 3);
}

TEST_F(QuickDial, ABrokenOldFileStaysAndIsReported)
{
    // The recorder has to exist before migrate(), since it counts the incidents reported during
    // its lifetime.
    qor_test::incident_recorder incidents;
    writeFile(data.folder / "quickdial.xml", "<quickdial><entry>");
    storage->applyRecord(item({{"id", "a"}}, {{"portrait", "a.png"}}));
    EXPECT_FALSE(storage->migrate());
    EXPECT_EQ(incidents.count("Unable to parse the old quickdial xml"), 1);
    EXPECT_TRUE(std::filesystem::exists(data.folder / "quickdial.xml"));
    // The failure ends the migration before the portrait names are split, so "a.png" keeps its
    // extension.
    EXPECT_EQ(value(storage->findRecord("a"), "portrait"), "a.png");

    std::filesystem::remove(data.folder / "quickdial.xml");
    // A folder of that name is not taken for an old file, so there is nothing to import and the
    // migration succeeds.
    std::filesystem::create_directory(data.folder / "quickdial.xml");
    EXPECT_TRUE(storage->migrate());
}

TEST_F(QuickDial, PortraitNamesLoseTheirExtensionWhoeverSetThem)
{
    const Softphone::Mergeable::Source provisioning = Softphone::Mergeable::Source::provisioning();
    // The name is split at its last dot, so "a.b.png" becomes "a.b" and "png". An extension that
    // is present but empty counts as missing.
    storage->applyRecord(
        makeRecord(item({{"id", "dot"}}, {{"portrait", "a.b.png"}, {"portraitExt", ""}}), provisioning, nullptr));
    storage->applyRecord(makeRecord(item({{"id", "plain"}}, {{"portrait", "a"}}), provisioning, nullptr));
    // An extension that is already set stops the split, so "c.png" stays whole beside "gif".
    storage->applyRecord(
        makeRecord(item({{"id", "set"}}, {{"portrait", "c.png"}, {"portraitExt", "gif"}}), provisioning, nullptr));
    ASSERT_TRUE(storage->migrate());
    EXPECT_EQ(value(storage->findRecord("dot"), "portrait"), "a.b");
    EXPECT_EQ(value(storage->findRecord("dot"), "portraitExt"), "png");
    // The shortened name keeps the priority of whoever set it. With a stronger tag, later
    // provisioning could no longer change it.
    EXPECT_EQ(text(storage->findRecord("dot")->children.get("portrait").attributes.get("priority").value), "10");
    EXPECT_EQ(value(storage->findRecord("plain"), "portrait"), "a");
    // With neither a dot in the name nor an extension of its own, the record gets jpg.
    EXPECT_EQ(value(storage->findRecord("plain"), "portraitExt"), "jpg");
    EXPECT_EQ(value(storage->findRecord("set"), "portrait"), "c.png");
    EXPECT_EQ(text(storage->itemsElement().children[0].children.get("portrait").text), "a.b");
}

TEST_F(QuickDial, ObserversHearAChangeThroughOnePostedMessage)
{
    int first = 0;
    int second = 0;
    storage->addObserver([&first] { ++first; });
    const int32_t id = storage->addObserver([&second] { ++second; });
    // Posting just queues a message. Observers are called from the loop, not from inside the call
    // that made the change.
    storage->postChangeNotifications();
    EXPECT_EQ(first, 0);
    runLoop();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    storage->removeObserver(id);
    storage->postChangeNotifications();
    // The storage goes while its message is still queued. Running the loop must then reach neither
    // the freed storage nor the observer that is still registered, so the count stays at 1.
    storage.reset();
    runLoop();
    EXPECT_EQ(first, 1);
}

// The context makes the storage at start, migrates it and drives it from its 5000 ms timer.
TEST(QuickDialContext, TheContextCreatesMigratesAndTicksTheStorage)
{
    // Locals are destroyed in reverse order, so the ground, the clock and the loop outlive the
    // context that uses them. The inner braces end the context first.
    Registrator::test::EngineGround ground;
    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::test::temp_folder home;
    const PreferenceKeys::test::UserDataFolder userData(home);
    // The folder follows from the context's name "test.app". The old file has to lie there before
    // init(), which runs the migration.
    const std::filesystem::path data = home / "test.app.storage" / "Data";
    writeFile(data / "quickdial.xml", "<quickdial><entry><callee>00420601234567</callee></entry></quickdial>");
    {
        Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
        // The detector has to be in place before init(), because the migration inside it already
        // needs the canonical number. The context takes ownership.
        context.setCountryCodeDetector(qor::auto_ptr<Softphone::CountryCode::Detector>(
            new TableDetector(std::map<std::string, std::string>{{"00420601234567", "+420601234567"}})));
        ASSERT_TRUE(context.init());
        Softphone::QuickDial::Storage* storage = context.getQuickDialStorage();
        ASSERT_NE(storage, nullptr);
        ASSERT_EQ(storage->size(), 1);
        EXPECT_EQ(value(storage->at(0), "curi"), "+420601234567");
        EXPECT_FALSE(std::filesystem::exists(data / "quickdial.xml"));
        // The portrait folder is made at start, and just its owner may read, write or enter it.
        EXPECT_EQ(std::filesystem::status(data / "qdimages").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);

        // A portrait address that is no URL is marked done on the next tick, without a request.
        qor::xml::tree change = item({{"id", idOf(storage->at(0))}, {"priority", "40"}},
                                     std::map<std::string, std::string>{{"portraitUrl", "no url"}});
        ASSERT_TRUE(storage->applyRecord(change));
        // The clock has not moved since init(), so the first tick is due at exactly 5000 ms:
        // nothing may happen at 4999, and one more millisecond fires it.
        clock.advance(std::chrono::milliseconds(4999));
        EXPECT_EQ(value(storage->at(0), "downloadedPortraitUrl"), "");
        clock.advance(std::chrono::milliseconds(1));
        // The bad address is copied as if it had been fetched, so it no longer differs from
        // portraitUrl. No answer has to be awaited, as none was asked for.
        EXPECT_EQ(value(storage->at(0), "downloadedPortraitUrl"), "no url");
    }
}
} // namespace
