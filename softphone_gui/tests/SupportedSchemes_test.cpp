// The link schemes of the embedded schemes document and of documents that leave lists empty or entries out.
#include "DesktopDevices/SupportedSchemes.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <string>

namespace
{
QString pathOf(const qor::test::temp_folder& folder, const std::string& name)
{
    return QString::fromStdString((folder / name).string());
}

// The lists keep the document's own order, so moving an entry in the embedded document changes
// what this test expects.
TEST(SupportedSchemes, TheEmbeddedDocumentListsTheBuildsSchemesInDocumentOrder)
{
    const SupportedSchemes& schemes = SupportedSchemes::instance();
    EXPECT_EQ(&schemes, &SupportedSchemes::instance()) << "read once";
    EXPECT_EQ(schemes.callSchemes(), (QStringList{"sip", "sips", "tel", "pellosip", "callto"}));
    // The repeated "vqc" is expected: two entries with the same value stay two list entries, and
    // allSchemes() carries both as well.
    EXPECT_EQ(schemes.provisioningSchemes(), (QStringList{"vqc", "vqc"}));
    EXPECT_EQ(schemes.commandSchemes(), (QStringList{"app", "vqcommand"}));
    // The combined list is the call, provisioning and command lists joined in that order without
    // removing repeats: 5 + 2 + 2 gives nine entries.
    EXPECT_EQ(schemes.allSchemes(),
              (QStringList{"sip", "sips", "tel", "pellosip", "callto", "vqc", "vqc", "app", "vqcommand"}));
}

TEST(SupportedSchemes, EachTestIgnoresLetterCaseAndKeepsToItsList)
{
    const SupportedSchemes& schemes = SupportedSchemes::instance();
    struct Case
    {
        const char* scheme;
        bool call;
        bool provisioning;
        bool command;
    };
    // The last rows guard the edges of the match: a scheme from no list, the empty text and "si",
    // a mere prefix of "sip", belong to none of the three lists.
    for (const Case& c :
         {Case{"sip", true, false, false}, Case{"SIP", true, false, false}, Case{"CallTo", true, false, false},
          Case{"VQC", false, true, false}, Case{"vqcommand", false, false, true}, Case{"App", false, false, true},
          Case{"https", false, false, false}, Case{"chat", false, false, false}, Case{"", false, false, false},
          Case{"si", false, false, false}}) {
        const QString scheme = QString::fromLatin1(c.scheme);
        EXPECT_EQ(schemes.isCallScheme(scheme), c.call) << c.scheme;
        EXPECT_EQ(schemes.isProvisioningScheme(scheme), c.provisioning) << c.scheme;
        EXPECT_EQ(schemes.isCommandScheme(scheme), c.command) << c.scheme;
    }
    // A link's scheme as Qt reads it is lower-case already; the test holds for either.
    EXPECT_TRUE(schemes.isCallScheme(QUrl(QStringLiteral("TEL:123")).scheme()));
}

TEST(SupportedSchemes, OtherTypesAreSkippedAndAMissingValueIsAnEmptyScheme)
{
    qor::test::temp_folder folder;
    // Of the five entries two count. "chat", the missing type and the capitalised "Call" fit no
    // list, the "entry" element is taken for its type alone, and the "command" one without a value
    // still adds an element.
    qor::test::write_file(folder / "schemes.xml",
                          "<schemes><scheme type=\"chat\" value=\"xmpp\"/><scheme value=\"untyped\"/>"
                          "<scheme type=\"Call\" value=\"upper\"/><entry type=\"call\" value=\"any-name\"/>"
                          "<scheme type=\"command\"/></schemes>");
    const SupportedSchemes schemes(pathOf(folder, "schemes.xml"));
    EXPECT_EQ(schemes.callSchemes(), QStringList{"any-name"}) << "types compare exactly; element names are not read";
    EXPECT_TRUE(schemes.provisioningSchemes().isEmpty());
    // One empty scheme is not the same as an empty list: the entry is kept and its value is a null
    // string.
    EXPECT_EQ(schemes.commandSchemes(), QStringList{QString()});
    EXPECT_FALSE(schemes.isCallScheme(QStringLiteral("xmpp")));
}

TEST(SupportedSchemes, AnUnreadableOrMalformedDocumentLeavesEveryListEmpty)
{
    qor::test::temp_folder folder;
    // The "sip" entry is complete up to its missing end tag, so a reader that kept what it had
    // seen before the error would fail here.
    qor::test::write_file(folder / "broken.xml", "<schemes><scheme type=\"call\" value=\"sip\"></schemes>");
    // Three ways to fail share one result: a file that doesn't parse, a file that doesn't exist
    // and a resource path without a resource.
    for (const QString& path : {pathOf(folder, "broken.xml"), pathOf(folder, "missing.xml"),
                                QStringLiteral(":/Schemes/Resources/Xml/none.xml")}) {
        const SupportedSchemes schemes(path);
        EXPECT_TRUE(schemes.allSchemes().isEmpty()) << path.toStdString();
        EXPECT_FALSE(schemes.isCallScheme(QStringLiteral("sip"))) << path.toStdString();
    }
}
} // namespace
