// The real contact store over test sources, with the contacts already in their block files as a finished refresh
// leaves them: the sources' count questions stay parked, so nothing refreshes under the test.
#pragma once

#include "Contacts/Contacts_FilesystemStorage.h"
#include "Contacts/Contacts_Normalizer.h"
#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts_TestSource.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Softphone::Contacts::test
{
// The keys the store borrows, and the contacts written per source. On the test's thread; the test owns it, and it
// outlives the stores it opens.
class StoreFiles
{
public:
    explicit StoreFiles(qor::filesystem2::path folder) : mFolder(std::move(folder)) {}

    PreferenceKeys::test::TestContainer container;
    PreferenceKeys::Key<qor::string> sortOrder{container, "contactSortOrder", "firstLast"};
    PreferenceKeys::Key<qor::string> storageLocale{container, "contactStorageLocale", ""};

    const qor::filesystem2::path& folder() const noexcept { return mFolder; }

    // Adds the contact (by its "src") and rewrites that source's files: one block of layout 0 with sort keys.
    void put(qor::json::dict contact)
    {
        const std::string source(textValue(contact, "src").data(), size_t(textValue(contact, "src").size()));
        std::vector<qor::json::dict>& kept = mContacts[source];
        kept.push_back(std::move(contact));
        write(source);
    }

    // Adds the contacts and rewrites the files of each source they name once, divided into 2^bits blocks by their
    // checksums as the downloading sources divide them.
    void putAll(std::vector<qor::json::dict> contacts, int32_t bits = 0)
    {
        std::vector<std::string> sources;
        for (qor::json::dict& contact : contacts) {
            const std::string source(textValue(contact, "src").data(), size_t(textValue(contact, "src").size()));
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.push_back(source);
            mContacts[source].push_back(std::move(contact));
        }
        for (const std::string& source : sources)
            write(source, bits);
    }

    // Writes the source's block files as they stand.
    void write(const std::string& source, int32_t bits = 0)
    {
        ContactBlockSet blocks;
        for (const qor::json::dict& contact : mContacts[source]) {
            qor::json::dict copy(contact);
            copy["sortKey"] = qor::json::value(ContactNormalizer::sortKey(copy, true));
            computeContactChecksum(copy);
            qor::auto_ptr<ContactBlock>& block =
                blocks[bits == 0 ? ContactBlockId{0, 0}
                                 : ContactBlockId::fromHexKey(copy.get("checksum").get_string(), bits)];
            if (!block)
                block.reset(new ContactBlock);
            block->contacts.push_back(std::move(copy));
        }
        if (blocks.empty())
            blocks[ContactBlockId{0, 0}].reset(new ContactBlock);
        blocks.updateChecksums(false);
        FilesystemStorage storage(mFolder / idPath(source), storageLocale, "en-US");
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.clear();
        storage.beginUpdate();
        for (auto& entry : blocks)
            storage.storeBlock(entry.key, std::move(*entry.value));
        storage.endUpdate();
    }

    // A store over one parked test source per id, reading what was written.
    qor::auto_ptr<PersistentStorage> open(const std::vector<std::string>& ids)
    {
        Storage::Sources sources;
        for (const std::string& id : ids) {
            auto* source = new TestSource(qor::string(id.c_str()));
            source->script[TestSource::count].mode = TestSource::Mode::park;
            sources.push_back(qor::auto_ptr<Source::Base>(source));
        }
        return qor::auto_ptr<PersistentStorage>(
            new PersistentStorage(std::move(sources), mFolder, sortOrder, storageLocale, nullptr, 25));
    }

private:
    static qor::wstring idPath(const std::string& id)
    {
        qor::wstring out;
        for (char c : id)
            out.push_back(char16_t(c));
        return out;
    }

    qor::filesystem2::path mFolder;
    std::map<std::string, std::vector<qor::json::dict>> mContacts;
};

// What a test of the store's work over time stands on: the manual clock, the loop, the contacts folder with the
// keys, and the log. On the test's thread.
class StoreTest : public testing::Test
{
protected:
    qor::test::manual_clock mClock;
    qor::message_loop mLoop;
    qor::test::temp_folder mHome;
    std::filesystem::path mRoot = mHome.root() / "contacts";
    StoreFiles mFiles{PreferenceKeys::test::pathOf(mRoot)};
    qor_test::incident_recorder mLog;

    // Every logged message, one after the other.
    std::string log() const
    {
        std::string out;
        for (const qor_test::logged_entry& entry : mLog.entries())
            out += entry.message;
        return out;
    }
};
} // namespace Softphone::Contacts::test
