// The embedded initial screen document as the application reads it through Qt's resources, and the documents it
// makes no settings of.
#include "Provisioning/InitialScreenLoader.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::Provisioning::SignInOption;

// Copies by pointer and length, so the value needs no terminating zero, and gives a string that
// can be compared with a literal.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(InitialScreenLoader, TheEmbeddedResourceGivesTheBuildsSignInSettings)
{
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> screen = InitialScreenLoader::load();
    // Fatal, since every check below reads through the pointer.
    ASSERT_TRUE(screen);
    EXPECT_EQ(text(screen->document.name), "initialScreen");
    EXPECT_EQ(text(screen->cloudId), "QOLMA_NORD");
    EXPECT_EQ(screen->signInOption, SignInOption::InputFields);
    EXPECT_EQ(screen->webPortalType, 1);
    EXPECT_FALSE(screen->useDnsProxies);
    EXPECT_TRUE(screen->cloudLinks.name.empty());
    // Only the presence of the key is checked, not its translated text.
    EXPECT_TRUE(screen->translations.find("initial_screen_password"));
}

TEST(InitialScreenLoader, AMissingOrUnparsableDocumentGivesNone)
{
    qor::test::temp_folder folder;
    // The cloudId element is never closed, so the end tag of the root does not match and the XML
    // is not well formed. The second file is well formed but holds no settings at all.
    qor::test::write_file(folder / "broken.xml", "<initialScreen><cloudId>x</initialScreen>");
    qor::test::write_file(folder / "small.xml", "<initialScreen/>");
    EXPECT_FALSE(InitialScreenLoader::load(QStringLiteral(":/Provisioning/Resources/Xml/none.xml")));
    // The same function takes a path on disk as well as a ":/" resource path.
    EXPECT_FALSE(InitialScreenLoader::load(QString::fromStdString((folder / "broken.xml").string())));
    EXPECT_TRUE(InitialScreenLoader::load(QString::fromStdString((folder / "small.xml").string())))
        << "a root with a name is a document";
}
} // namespace
