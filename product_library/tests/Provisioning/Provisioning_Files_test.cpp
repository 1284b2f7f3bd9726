#include "PreferenceKeys_TestSettings.h"
#include "Provisioning_TestHosts.h"

#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_PortalType.h"
#include "core/qor_array_ref.h"
#include "qor_test_folder.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace
{
using PreferenceKeys::test::text;
namespace Files = Softphone::Provisioning::Files;

constexpr int32_t stamp = 1'700'000'000;

struct ProvisioningFiles : ::testing::Test
{
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};

    static std::filesystem::path native(const qor::filesystem2::path& file) { return text(file.to_native()); }
    static qor::xml::tree document(const char* xml)
    {
        qor::xml::tree tree;
        EXPECT_TRUE(tree.parse(qor::array_const_ref<char>(xml)));
        return tree;
    }
    static int64_t modified(const std::filesystem::path& file)
    {
        struct stat status
        {};
        return ::stat(file.c_str(), &status) == 0 ? int64_t(status.st_mtime) : -1;
    }
};

TEST_F(ProvisioningFiles, CommitsReplaceTheDataFolderFileOrLeaveItAsItWas)
{
    struct Channel
    {
        const char* name;
        bool (*commit)(const qor::xml::tree&, int32_t);
        qor::filesystem2::path (*data)();
        qor::filesystem2::path (*temp)();
    };
    const Channel channels[] = {
        {"provisioning", &Files::commitProvisioning, &Softphone::Provisioning::dataProvisioningPath,
         &Softphone::Provisioning::tempProvisioningPath},
        {"global", &Files::commitGlobalProvisioning, &Softphone::Provisioning::dataGlobalProvisioningPath,
         &Softphone::Provisioning::tempGlobalProvisioningPath},
    };
    for (const Channel& c : channels) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path data = native(c.data());
        ASSERT_TRUE(c.commit(document("<doc><a x=\"1\">text</a>\n  <b/></doc>"), stamp));
        EXPECT_EQ(qor::test::read_file(data), "<doc><a x=\"1\">text</a><b/></doc>") << "compact";
        EXPECT_EQ(modified(data), stamp);
        for (const auto& entry : std::filesystem::directory_iterator(native(c.temp()).parent_path()))
            EXPECT_EQ(entry.path().extension(), ".xml") << "nothing of the commit stays in the temporary folder";

        // The write into the temporary folder fails: the data folder's file stays.
        const std::filesystem::path blocked = native(c.temp()).string() + ".temp";
        std::filesystem::create_directories(blocked);
        EXPECT_FALSE(c.commit(document("<other/>"), stamp + 5));
        EXPECT_EQ(qor::test::read_file(data), "<doc><a x=\"1\">text</a><b/></doc>");
        EXPECT_EQ(modified(data), stamp);
        std::filesystem::remove(blocked);
        ASSERT_TRUE(c.commit(document("<other/>"), stamp + 5));
        EXPECT_EQ(qor::test::read_file(data), "<other/>");
        EXPECT_EQ(modified(data), stamp + 5);
    }
}

TEST_F(ProvisioningFiles, LoadingParsesTheTemporaryDocumentAndDeletesOneThatIsNotXml)
{
    struct Case
    {
        const char* name;
        bool (*load)(qor::xml::tree&);
        qor::filesystem2::path (*temp)();
    };
    const Case cases[] = {
        {"provisioning", &Files::loadProvisioning, &Softphone::Provisioning::tempProvisioningPath},
        {"global", &Files::loadGlobalProvisioning, &Softphone::Provisioning::tempGlobalProvisioningPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path temp = native(c.temp());
        qor::xml::tree tree;
        EXPECT_FALSE(c.load(tree)) << "missing";
        qor::test::write_file(temp, "<doc><prefKeys/></doc>");
        ASSERT_TRUE(c.load(tree));
        EXPECT_EQ(text(tree.name), "doc");
        EXPECT_TRUE(std::filesystem::exists(temp)) << "a document that parses stays";
        qor::test::write_file(temp, "not xml at all");
        EXPECT_FALSE(c.load(tree));
        EXPECT_FALSE(std::filesystem::exists(temp));
        EXPECT_EQ(text(tree.name), "doc") << "the tree is left as it was";
    }
}

TEST_F(ProvisioningFiles, RemovalsAnswerWhetherAFileWent)
{
    struct Case
    {
        const char* name;
        bool (*remove)();
        qor::filesystem2::path (*path)();
    };
    const Case cases[] = {
        {"data provisioning", &Files::removeProvisioning, &Softphone::Provisioning::dataProvisioningPath},
        {"temporary global", &Files::removeTempGlobalProvisioning,
         &Softphone::Provisioning::tempGlobalProvisioningPath},
        {"temporary provisioning", &Files::removeTempProvisioning, &Softphone::Provisioning::tempProvisioningPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.remove());
        qor::test::write_file(native(c.path()), "<doc/>");
        EXPECT_TRUE(c.remove());
        EXPECT_FALSE(std::filesystem::exists(native(c.path())));
    }
    EXPECT_EQ(native(Softphone::Provisioning::tempThemeArchivePath()).filename(), "cloudtheme.zip");
    EXPECT_EQ(native(Softphone::Provisioning::tempThemeArchivePath()).parent_path(),
              native(Softphone::Provisioning::tempProvisioningPath()).parent_path());
    EXPECT_NE(native(Softphone::Provisioning::dataProvisioningPath()).parent_path(),
              native(Softphone::Provisioning::tempProvisioningPath()).parent_path());
}

TEST(PortalType, NamesAndNumbersMatchExactly)
{
    using Softphone::Provisioning::parsePortalType;
    using Softphone::Provisioning::portalTypeName;
    EXPECT_EQ(parsePortalType("production"), 1);
    EXPECT_EQ(parsePortalType("beta"), 2);
    EXPECT_EQ(parsePortalType("alpha"), 3);
    EXPECT_EQ(parsePortalType("Beta"), 0);
    EXPECT_EQ(parsePortalType(""), 0);
    for (int32_t type : {1, 2, 3})
        EXPECT_EQ(parsePortalType(portalTypeName(type)), type);
    EXPECT_EQ(text(portalTypeName(0)), "unknown");
    EXPECT_EQ(text(portalTypeName(7)), "unknown");
}

TEST(ExportAddresses, EachPortalTypeTakesItsHostsAndTheCodeIsEncodedWhole)
{
    Product::test::HostsScope hosts(Product::test::distinctHosts());
    struct Case
    {
        int32_t type;
        const char* code;
        const char* features;
        const char* theme;
    };
    const Case cases[] = {
        {3, "ACME", "https://features.test/export/features/production/ACME/desktop?clientVersion=1",
         "https://beta-themes.test/export/assets-store/desktop_theme/ACME"},
        {1, "ACME", "https://features.test/export/features/production/ACME/desktop?clientVersion=1",
         "https://themes.test/export/assets-store/desktop_theme/ACME"},
        {2, "ACME", "https://beta-features.test/export/features/production/ACME/desktop?clientVersion=1",
         "https://beta-themes.test/export/assets-store/desktop_theme/ACME"},
        {0, "A B", "https://features.test/export/features/production/A%20B/desktop?clientVersion=1",
         "https://beta-themes.test/export/assets-store/desktop_theme/A%20B"},
        {1, "a/b?c", "https://features.test/export/features/production/a%2Fb%3Fc/desktop?clientVersion=1",
         "https://themes.test/export/assets-store/desktop_theme/a%2Fb%3Fc"},
        {1, "X*Y~(z):@", "https://features.test/export/features/production/X*Y~(z):@/desktop?clientVersion=1",
         "https://themes.test/export/assets-store/desktop_theme/X*Y~(z):@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(text(Softphone::Provisioning::featuresExportUrl(c.type, c.code)), c.features);
        EXPECT_EQ(text(Softphone::Provisioning::themeExportUrl(c.type, c.code)), c.theme);
    }
}
} // namespace
