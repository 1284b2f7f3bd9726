// Fuzzes the restore of a backup file: the input is a plain SQLite image, written through the engine's encrypting
// file layer under a fixed password, opened on the facility's worker and applied to stores made for the run.
// Whatever the file holds, nothing is written beside the storage tree, and the history opens again afterwards.
#include "ConfigurationManagement_TestEngine.h"
#include "qor_fuzz_support.h"
#include "qor_test_folder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace
{
constexpr const char* password = "fuzz password";

// The image as the encrypting layer stores it: written through the layer's own file methods.
bool writeEncrypted(const std::string& path, const uint8_t* data, size_t size)
{
    qor::sqlite::encrypted_vfs layer = qor::sqlite::encrypted_vfs::create(password, "fuzz-writer");
    if (layer.empty() || layer.register_vfs() != SQLITE_OK)
        return false;
    sqlite3_vfs* vfs = layer.vfs();
    auto* file = static_cast<sqlite3_file*>(std::calloc(1, size_t(vfs->szOsFile)));
    int flags = 0;
    bool written = vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              &flags) == SQLITE_OK;
    if (written) {
        written = size == 0 || file->pMethods->xWrite(file, data, int(size), 0) == SQLITE_OK;
        file->pMethods->xClose(file);
    }
    std::free(file);
    return written;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    qor::test::temp_folder folder;
    const std::filesystem::path backup = folder.root() / "backup.db";
    if (!writeEncrypted(backup.string(), data, size))
        return 0;
    qor::message_loop loop;
    {
        ConfigurationManagement::test::Engine engine(folder.root() / "root");
        ConfigurationManagement::Default facility(engine.host());
        std::optional<bool> opened;
        facility.setRestorePath(backup.string().c_str());
        QOR_FUZZ_CHECK(facility.openRestoreFile(password, qor::callback<void()>([&opened] { opened = true; }),
                                                qor::callback<void()>([&opened] { opened = false; })));
        QOR_FUZZ_CHECK(ConfigurationManagement::test::awaitOutcome(opened).has_value());
        if (*opened)
            facility.restore();
        engine.open();
        QOR_FUZZ_CHECK(engine.history->hasDatabase());
    }
    std::set<std::string> beside;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder.root()))
        beside.insert(entry.path().filename().string());
    QOR_FUZZ_CHECK((beside == std::set<std::string>{"backup.db", "root"}));
    return 0;
}
