#include "Registrator_TestEngine.h"

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "Context/Softphone_Context.h"
#include "Mergeable/Mergeable_Validator.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/SipinfoManagement.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::ref;
using Registrator::test::text;

struct Records : ::testing::Test
{
    Records()
    {
        engine.context.createSipinfoManagement();
        agents = &engine.context.useCountingAgents();
    }

    bool apply(const std::string& record, bool validate)
    {
        return engine.context.getSipinfoManagement()->applyAccountRecord(ref(record), validate);
    }
    int32_t accounts() { return engine.settings().getAccountCount(); }
    // The newest stored account: new ones go first.
    Softphone::Account::Xml newest() { return Softphone::Account::Xml(*engine.settings().getAccount(0)); }
    std::string value(const Softphone::Account::Xml& account, const char* key)
    {
        return text(account.children.get(key).text.view());
    }
    std::vector<std::string> shown() const { return engine.context.messagesShown; }

    Engine engine;
    Registrator::test::CountingAgents* agents = nullptr;
};

const std::vector<std::string> alreadyProvisioned = {"Provisioning: Account already provisioned"};

TEST_F(Records, TextThatIsNotXmlIsRefusedSilently)
{
    qor_test::incident_recorder recorder;
    EXPECT_FALSE(apply("<account", true));
    EXPECT_FALSE(apply("", false));
    EXPECT_EQ(accounts(), 0);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(recorder.entries().empty());
}

TEST_F(Records, AnAccountOfTheRecordsTypeWithItsUsernameAndHostIsADuplicate)
{
    const std::string record = "<account><username>ann</username><host>sip.example.com</host></account>";
    ASSERT_TRUE(apply(record, false));
    ASSERT_EQ(accounts(), 1);
    EXPECT_TRUE(shown().empty());

    EXPECT_TRUE(apply(record, false)) << "a refused duplicate is no failure";
    EXPECT_EQ(accounts(), 1);
    EXPECT_EQ(shown(), alreadyProvisioned);

    EXPECT_TRUE(apply("<account type=\"xmpp\"><username>ann</username><host>sip.example.com</host></account>", false));
    EXPECT_EQ(accounts(), 2) << "another type";
    EXPECT_TRUE(apply("<account><username>Ann</username><host>sip.example.com</host></account>", false));
    EXPECT_EQ(accounts(), 3) << "bytes, not letters";
    EXPECT_EQ(shown(), alreadyProvisioned);
}

TEST_F(Records, RecordsWithoutUsernameAndHostMatchAnAccountWithNeither)
{
    ASSERT_TRUE(apply("<account type=\"gsm\"><title>Cell</title></account>", false));
    EXPECT_TRUE(apply("<account type=\"gsm\"><title>Other</title></account>", false));
    EXPECT_EQ(accounts(), 1);
    EXPECT_EQ(shown(), alreadyProvisioned);
}

TEST_F(Records, AValidatedAccountRegistersAndAnUnvalidatedOneGoesToTheUser)
{
    ASSERT_TRUE(
        apply("<account><title>Work</title><username>ann</username><host>sip.example.com</host></account>", true));
    Softphone::Account::Xml validated = newest();
    EXPECT_FALSE(validated.isImported());
    EXPECT_FALSE(validated.attributes.get("id").value.empty());
    EXPECT_EQ(value(validated, "username"), "ann");
    EXPECT_EQ(text(validated.children.get("username").attributes.get("source").value), "extProv");
    EXPECT_EQ(agents->updates, 1);
    EXPECT_TRUE(engine.context.importedShown.empty());

    ASSERT_TRUE(apply("<account><username>bob</username><host>sip.example.com</host></account>", false));
    const Softphone::Account::Xml imported = newest();
    EXPECT_TRUE(imported.isImported());
    EXPECT_EQ(text(imported.attributes.get("import").value), "1");
    EXPECT_EQ(agents->updates, 1) << "no registration until the user completes it";
    EXPECT_EQ(engine.context.importedShown, std::vector<std::string>{text(imported.attributes.get("id").value)});
}

// Validation stops at the failed field (the built-in template requires a title), the account stays imported, and
// the log line shows no credential.
TEST_F(Records, AFailedValidationKeepsTheAccountImportedAndLogsNoSecret)
{
    qor_test::incident_recorder recorder;
    ASSERT_TRUE(apply("<account><username>ann</username><host>sip.example.com</host>"
                      "<password>sip-secret</password><wcb_AuthPassword>callback-secret</wcb_AuthPassword>"
                      "<token secure=\"1\">token-secret</token><clientCertificate>-----BEGIN CERTIFICATE-----\n"
                      "cert\n-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\nkey-secret\n"
                      "-----END PRIVATE KEY-----</clientCertificate></account>",
                      true));
    EXPECT_TRUE(newest().isImported());
    EXPECT_EQ(engine.context.importedShown.size(), 1u);
    EXPECT_EQ(agents->updates, 0);
    bool logged = false;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        if (entry.message.rfind("FAILED validation for account field title, message: A value must be entered.\n", 0) !=
            0)
            continue;
        logged = true;
        for (const char* secret : {"sip-secret", "callback-secret", "token-secret", "key-secret"})
            EXPECT_EQ(entry.message.find(secret), std::string::npos) << secret;
        EXPECT_NE(entry.message.find("*****"), std::string::npos);
        EXPECT_NE(entry.message.find(">ann</username>"), std::string::npos);
    }
    EXPECT_TRUE(logged);
}

// Passes every key but one.
class RefuseKey final : public Softphone::Mergeable::Filter::Base
{
public:
    explicit RefuseKey(const char* key) : mKey(key) {}
    qor::auto_ptr<Base> clone() const override { return qor::auto_ptr<Base>(new RefuseKey(mKey)); }
    bool allows(const qor::xml::tree& node) const override { return node.name.view() != mKey; }

private:
    const char* mKey;
};

TEST_F(Records, TheFactorysFilterDecidesWhichKeysAreMerged)
{
    Softphone::Account::Factory& factory = engine.context.getAccountFactory();
    const Softphone::Account::Xml defaults = factory.getDefaults(Softphone::Account::Type::sip);
    factory.setCustomization(Softphone::Account::Type::sip, defaults, Softphone::Mergeable::ValidatorList(),
                             RefuseKey("title"));
    ASSERT_TRUE(apply("<account><username>ann</username><host>h</host><title>Provisioned</title></account>", false));
    const Softphone::Account::Xml stored = newest();
    EXPECT_EQ(value(stored, "username"), "ann");
    EXPECT_NE(value(stored, "title"), "Provisioned");
}

TEST_F(Records, ABusyLampListTheReaderFillsIsTheSystemsAndAnEmptyOneIsMergedAsItIs)
{
    ASSERT_TRUE(apply("<account><username>ann</username><host>h</host>"
                      "<blf><entry><uri>sip:100@h</uri></entry><item> sip:101@h </item><item/></blf></account>",
                      false));
    const Softphone::Account::Xml first = newest();
    const qor::xml::tree& list = first.children.get("blf");
    EXPECT_EQ(text(list.attributes.get("source").value), "system");
    EXPECT_EQ(text(list.to_string(true)), "<blf source=\"system\" priority=\"100\"><entry><uri>sip:100@h</uri></entry>"
                                          "<entry><uri>sip:101@h</uri></entry></blf>");

    ASSERT_TRUE(apply("<account><username>bob</username><host>h</host><blf><item/></blf></account>", false));
    const Softphone::Account::Xml second = newest();
    const qor::xml::tree& own = second.children.get("blf");
    EXPECT_EQ(text(own.attributes.get("source").value), "extProv");
    EXPECT_EQ(own.children.size(), 1);
}

TEST_F(Records, TheInitialProvisioningFileAtStartBecomesAnAccount)
{
    qor::test::temp_folder folder;
    folder.write("initProv.xml", "<account type=\"sip\"><username>ann</username><host>sip.example.com</host>"
                                 "<title>Work</title></account>");
    ASSERT_TRUE(apply(qor::test::read_file(folder.root() / "initProv.xml"), true));
    ASSERT_EQ(accounts(), 1);
    EXPECT_EQ(value(newest(), "title"), "Work");
    EXPECT_FALSE(newest().isImported());
}

TEST(RecordBlf, TheReaderEmptiesItsTargetAndAnswersWhetherItFilledIt)
{
    qor::xml::tree target;
    ASSERT_TRUE(target.parse("<blf><entry><uri>old</uri></entry></blf>"));
    qor::xml::tree record;
    ASSERT_TRUE(record.parse("<blf><a>  </a><b><uri/></b></blf>"));
    EXPECT_FALSE(SipinfoManagement::readRecordBlf(record, target));
    EXPECT_EQ(target.children.size(), 0);
}
} // namespace
