// Provisioning links split into the account they name: credentials before the last "@", the cloud identifier with
// its suffix, the escapes, the scheme's letter case and the links that name no account.
#include "DesktopUpdater/CloudAccount.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST(CloudAccount, SplitsTheLinkAtTheLastAtSignTheFirstColonsAndTheSemicolon)
{
    softphone_test::OffscreenApplication offscreen;
    const struct
    {
        const char* link;
        bool valid;
        const char* user;
        const char* password;
        const char* cloudId;
        const char* suffix;
        const char* cloudIdText;
    } rows[] = {
        {"vqc:bob:pw@acme", true, "bob", "pw", "acme", "", "acme"},
        {"vqc:bob:pw@acme;blue", true, "bob", "pw", "acme", "blue", "acme;blue"},
        // Qt refuses a host with ";": the link arrives as an empty URL.
        {"vqc://bob:pw@acme;blue", false, "", "", "", "", ""},
        {"vqc:acme", true, "", "", "acme", "", "acme"},
        {"vqc://acme", true, "", "", "acme", "", "acme"},
        {"vqc:userA@acme", true, "userA", "", "acme", "", "acme"},
        {"vqc:a@b@acme", true, "a@b", "", "acme", "", "acme"},
        {"vqc:acme;x;y", true, "", "", "acme", "", "acme"},
        {"vqc:us%40er@acme", true, "us@er", "", "acme", "", "acme"},
        {"vqc:u:p%3Aq@ac%2Fme", true, "u", "p:q", "ac%2Fme", "", "ac%2Fme"},
        {"vqc:u:p:x@acme", true, "u", "p", "acme", "", "acme"},
        {"VQC:acme", true, "", "", "acme", "", "acme"},
        {"sip:acme", false, "", "", "acme", "", "acme"},
        {"vqc:userA@", false, "userA", "", "", "", ""},
        {"vqc:", false, "", "", "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        const CloudAccount account{QUrl(QString::fromUtf8(row.link))};
        EXPECT_EQ(account.isValid(), row.valid);
        EXPECT_EQ(account.userName().toStdString(), row.user);
        EXPECT_EQ(account.password().toStdString(), row.password);
        EXPECT_EQ(account.cloudId().toStdString(), row.cloudId);
        EXPECT_EQ(account.suffix().toStdString(), row.suffix);
        EXPECT_EQ(account.cloudIdText().toStdString(), row.cloudIdText);
    }
    EXPECT_EQ(CloudAccount(QUrl(QStringLiteral("vqc:"))).scheme().toStdString(), "vqc");
    EXPECT_EQ(CloudAccount(QUrl(QStringLiteral("vqc://bob:pw@acme"))).userName().toStdString(), "bob");
}
} // namespace
