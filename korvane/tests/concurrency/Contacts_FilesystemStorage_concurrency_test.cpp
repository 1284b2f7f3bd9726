// Background readers of a source's block files (the index and the sync read so) while the main thread updates them.
#include "Contacts/Contacts_FilesystemStorage.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Softphone::Contacts::ContactBlock;
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::FilesystemStorage;

ContactBlock generation(int32_t n, uint32_t block)
{
    ContactBlock out;
    for (int32_t i = 0; i < 5; ++i) {
        const std::string id = "g" + std::to_string(n % 2) + "b" + std::to_string(block) + "c" + std::to_string(i);
        out.contacts.push_back(qor::json::dict{{"contactId", id.c_str()}, {"sortKey", id.c_str()}});
    }
    out.computeChecksum(false);
    return out;
}

// "g0" or "g1" when every contact of the copy is of that generation, else what was mixed.
std::string generationOf(const ContactBlock& block)
{
    std::set<std::string> seen;
    for (const qor::json::dict& contact : block.contacts)
        seen.insert(std::string(contact.get("contactId").get_string().c_str()).substr(0, 2));
    if (seen.size() != 1 || block.contacts.size() != 5)
        return "mixed";
    return *seen.begin();
}

TEST(ContactFilesConcurrency, CopiesAndBitsDuringUpdates)
{
    qor::message_loop loop;
    // Memory-backed where there is one: the thousand updates flush their files.
    qor::test::temp_folder temp(std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path());
    PreferenceKeys::test::TestContainer container;
    PreferenceKeys::Key<qor::string> locale(container, "contactStorageLocale", "");
    qor::filesystem2::path folder;
    folder.parse_utf8((temp.root() / "ws").c_str());
    FilesystemStorage storage(folder, locale, "en-US");

    const auto update = [&](int32_t n) {
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.beginUpdate();
        for (uint32_t b = 0; b < 2; ++b)
            storage.storeBlock(ContactBlockId{b, 1}, generation(n, b));
        storage.endUpdate();
    };
    update(0);

    std::atomic<bool> done{false};
    std::atomic<int32_t> bad{0};
    std::atomic<int64_t> copies{0};
    std::vector<std::thread> readers;
    for (int32_t r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            while (!done.load()) {
                const qor::auto_ptr<ContactBlock> copy = storage.copyBlock(ContactBlockId{uint32_t(r), 1});
                if (!copy || generationOf(*copy) == "mixed")
                    ++bad;
                if (storage.blockBits() != 1)
                    ++bad;
                ++copies;
            }
        });
    for (int32_t n = 1; n <= 1000; ++n) {
        update(n);
        // The main thread's own reads fill the cache that the copies read from.
        ASSERT_NE(storage.getBlock(ContactBlockId{uint32_t(n % 2), 1}), nullptr);
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(copies.load(), 0);
}
} // namespace
