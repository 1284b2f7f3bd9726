// Background readers of the contact store (the index and the sync read so) while the main thread removes and adds
// the very source they read: a reader holds on to a removed storage, never to a freed one.
#include "Contacts/Contacts_PersistentStorage.h"

#include "Contacts_TestSource.h"
#include "Contacts_TestStore.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace
{
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::Storage;
using Softphone::Contacts::test::StoreFiles;
using Softphone::Contacts::test::TestSource;

Storage::Sources parkedSource()
{
    auto* source = new TestSource("ws");
    source->script[TestSource::count].mode = TestSource::Mode::park;
    Storage::Sources sources;
    sources.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(source));
    return sources;
}

TEST(ContactStoreConcurrency, ReadersSurviveTheRemovalOfTheirSource)
{
    qor::message_loop loop;
    // Memory-backed where there is one: every round opens the source's folder anew.
    qor::test::temp_folder temp(std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path());
    qor::filesystem2::path folder;
    folder.parse_utf8((temp.root() / "contacts").c_str());
    StoreFiles files(folder);
    PersistentStorage store(parkedSource(), folder, files.sortOrder, files.storageLocale, nullptr, 25);

    std::atomic<bool> done{false};
    std::atomic<int64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!done.load()) {
                const int32_t bits = store.blockBitsIfRegistered("ws");
                const qor::auto_ptr<Softphone::Contacts::ContactBlock> block = store.copyBlock("ws", {0, bits});
                EXPECT_TRUE(bits == 0);
                EXPECT_EQ(block.get(), nullptr) << "nothing is ever stored";
                reads.fetch_add(1);
            }
        });
    for (int round = 0; round < 1000; ++round) {
        store.updateSources({}, {qor::string("ws")});
        store.updateSources(parkedSource(), {});
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_GT(reads.load(), 0);
    ASSERT_EQ(store.sourceIds().size(), 1);
}
} // namespace
