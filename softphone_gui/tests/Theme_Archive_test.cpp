// Installing theme archives into the theme folder: "meta.json" at the top or below a folder, which is dropped; no
// "meta.json"; an entry that would leave the folder; the installed-theme mark.
#include "TestPaths.h"
#include "Utils/SystemUtils.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

qor::filesystem2::path pathOf(const fs::path& file)
{
    qor::filesystem2::path out;
    out.parse_utf8(file.string().c_str());
    return out;
}

// The files below the folder, relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> out;
    if (fs::exists(folder))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                out.push_back(fs::relative(entry.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ThemeArchive, TheFilesBesideMetaJsonLandAtTheFoldersTopAndUnsafeOrThemelessArchivesWriteNothing)
{
    struct Row
    {
        const char* archive;
        bool installed;
        std::vector<std::string> files;
    };
    const std::vector<Row> rows = {
        {"top.zip", true, {"avatar.svg", "meta.json", "tones/ring.wav"}},
        {"nested.zip", true, {"avatar.svg", "meta.json"}},
        {"none.zip", false, {}},
        {"unsafe.zip", false, {}},
        {"missing.zip", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        qor::test::temp_folder folder;
        const fs::path theme = folder / "Data" / "theme";
        EXPECT_EQ(SystemUtils::unpackThemeArchive(pathOf(softphone_test::themeTestData() / row.archive), pathOf(theme)),
                  row.installed);
        std::vector<std::string> written;
        for (const std::string& file : row.files)
            written.push_back("Data/theme/" + file);
        EXPECT_EQ(filesBelow(folder.root()), written) << "nothing else, and nothing outside the theme folder";
    }
}
} // namespace
