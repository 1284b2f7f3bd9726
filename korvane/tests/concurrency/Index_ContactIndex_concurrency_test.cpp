// The contact index's jobs read the store's blocks on pool threads while the loop thread refreshes sources and adds
// and removes them: the thread checker finds no race, and the index ends in step with the store.
#include "Index/Index_ContactIndex.h"

#include "Contacts_TestStore.h"
#include "Index_TestIndex.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::Storage;
using Softphone::Contacts::test::StoreFiles;
using Softphone::Contacts::test::TestSource;
using namespace Softphone::Index;
using Softphone::Index::test::pathOf;
using Softphone::Index::test::recordOf;

// Contacts built here fill two sources, "ws" and "dav", whose blocks the index reads in its jobs.
// Over twelve rounds "ws" grows and "dav" is now and then replaced, with only short runs of the
// loop in between so that changes can overlap jobs. After the index has gone idle, its hits for
// each source are compared with the store's own count. The record is joined as plain text, so ids
// and sources must not contain quotes or backslashes.
qor::json::dict person(const std::string& id, const std::string& source)
{
    return recordOf(R"({"contactId":")" + id + R"(","displayName":"Pat )" + id + R"(","src":")" + source +
                    R"(","contactEntries":[{"entryId":"e1","type":"tel","uri":"tel:555)" + std::to_string(id.size()) +
                    R"("}]})");
}

// The caller takes ownership. Ids start with the source's id: ("ws", 3) gives ws-0, ws-1 and ws-2.
TestSource* answering(const std::string& id, int contacts)
{
    auto* source = new TestSource(qor::string(id.c_str()));
    for (int i = 0; i < contacts; ++i)
        source->contacts.push_back(person(id + "-" + std::to_string(i), id));
    return source;
}

TEST(ContactIndexConcurrency, JobsReadBlocksWhileTheStoreChanges)
{
    qor::message_loop loop;
    const qor::test::temp_folder home;
    StoreFiles files(pathOf(home.root() / "contacts"));
    PreferenceKeys::Key<qor::string> checksums{files.container, "contactIndexChecksum", ""};
    PreferenceKeys::ROKey<int32_t> required{files.container, "reqContactIndexVersion", 2};
    PreferenceKeys::Key<int32_t> current{files.container, "curContactIndexVersion", 0};
    PreferenceKeys::Key<qor::string> known{files.container, "lastKnownContactSources", ""};

    Storage::Sources sources;
    sources.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(answering("ws", 400)));
    sources.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(answering("dav", 300)));
    PersistentStorage store(std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 25);
    store.setApplicationActiveCheck([] { return true; });
    // Declared after the store it refers to, so it is destroyed first.
    ContactIndex index(pathOf(home.root() / "contactIndex"), store, checksums, required, current, known);

    for (int round = 0; round < 12; ++round) {
        // The cast holds because every source in this test is a TestSource.
        auto* ws = static_cast<TestSource*>(store.source("ws"));
        // Ids such as r3-7 cannot clash with ws-7, so each round adds fifty new contacts and "ws"
        // grows from 400 to 1000.
        for (int i = 0; i < 50; ++i)
            ws->contacts.push_back(person(qor::formatted("r%{}-%{}", round, i).c_str(), "ws"));
        store.refreshSource("ws");
        // Rounds 1, 4, 7 and 10 remove "dav" and add it again in one call, with 101, 104, 107 and
        // 110 contacts. The changing size would expose documents left over from an earlier "dav".
        if (round % 3 == 1) {
            Storage::Sources added;
            added.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(answering("dav", 100 + round)));
            store.updateSources(std::move(added), {qor::string("dav")});
        }
        qor::message_loop::run_for(15);
    }
    // The last refreshes may still queue a job after the first one ends.
    for (int settled = 0; settled < 2; ++settled) {
        qor::message_loop::run_for(50);
        ASSERT_TRUE(qor::message_loop::run_until([&index] { return index.isIdle(); }, 120000));
    }
    // Comparing with the store's count, not a fixed number, checks that the two agree.
    for (const char* id : {"ws", "dav"})
        EXPECT_EQ(index.search(Query::Exact("source", id), 0, false).size(), store.contactCount(id)) << id;
}
} // namespace
