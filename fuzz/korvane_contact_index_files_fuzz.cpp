// Fuzzes a source's block files: the input's first byte chooses the flags (a lock file left behind, which block id
// the block bytes are stored as), the next two little-endian 16-bit numbers the lengths of "alpha.idx" and
// "direct.idx", the rest is one block file. The folder is opened, every contact reached through both indexes, one
// update run and the folder opened again: an opened storage holds both indexes at one size, and what it saved loads.
#include "qor_fuzz_support.h"

#include "Contacts/Contacts_FilesystemStorage.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_test_folder.h"

#include <cstdint>
#include <string>

namespace
{
// Removed with what it holds when the fuzzer exits.
const std::string& folderText()
{
    static const qor::test::temp_folder folder;
    static const std::string text = folder.valid() ? folder.root().string() : std::string("/tmp");
    return text;
}

void write(const std::string& name, qor::array_const_ref<unsigned char> bytes)
{
    QOR_FUZZ_CHECK(qor::file::write_all(qor::array_const_ref<char>((folderText() + "/" + name).c_str()), bytes));
}

uint32_t take16(qor_fuzz::input_cursor& input)
{
    const uint32_t low = input.take_byte();
    return low | uint32_t(input.take_byte()) << 8;
}

// Every contact the indexes lead to, through both of them.
void walk(Softphone::Contacts::FilesystemStorage& storage)
{
    QOR_FUZZ_CHECK(storage.alphabeticalIndex().size() == storage.directAccessSize());
    for (int32_t i = 0; i < storage.alphabeticalIndex().size(); ++i) {
        const Softphone::Contacts::FilesystemStorage::IndexEntry& entry = storage.alphabeticalIndex()[i];
        if (const qor::json::dict* contact = storage.contactAt(i))
            static_cast<void>(contact->size());
        static_cast<void>(storage.contactById(entry.contactId));
        static_cast<void>(storage.blockChecksum(entry.block));
    }
    static_cast<void>(storage.blockBits());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PreferenceKeys::test::TestContainer container;
    static PreferenceKeys::Key<qor::string> locale(container, "contactStorageLocale", "en-US");
    qor_fuzz::input_cursor input(data, size);
    const uint8_t flags = input.take_byte();
    const uint32_t alphaLength = take16(input);
    const uint32_t directLength = take16(input);
    const qor::array_const_ref<unsigned char> rest = input.rest_bytes();
    const int32_t alpha = int32_t(std::min<uint32_t>(alphaLength, uint32_t(rest.size())));
    const int32_t direct = int32_t(std::min<uint32_t>(directLength, uint32_t(rest.size() - alpha)));

    qor::filesystem2::path folder;
    folder.parse_utf8(qor::array_const_ref<char>(folderText().c_str()));
    qor::filesystem2::folder::remove_contents(folder);
    write("alpha.idx", rest.slice(0, alpha));
    write("direct.idx", rest.slice(alpha, direct));
    const Softphone::Contacts::ContactBlockId stored{(flags & 2) ? 1u : 0u, (flags & 4) ? 1 : 0};
    write(std::string(Softphone::Contacts::FilesystemStorage::blockFileName(stored).c_str()),
          rest.slice(alpha + direct));
    if (flags & 1)
        write("update.lock", {});

    {
        Softphone::Contacts::FilesystemStorage storage(folder, locale, (flags & 8) ? "sv-SE" : "en-US");
        walk(storage);
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.beginUpdate();
        if (qor::auto_ptr<Softphone::Contacts::ContactBlock> copy = storage.copyBlock(stored)) {
            copy->computeChecksum(false);
            storage.storeBlock(stored, std::move(*copy));
        }
        QOR_FUZZ_CHECK(storage.endUpdate());
        walk(storage);
    }
    Softphone::Contacts::FilesystemStorage reopened(folder, locale, "en-US");
    walk(reopened);
    return 0;
}
