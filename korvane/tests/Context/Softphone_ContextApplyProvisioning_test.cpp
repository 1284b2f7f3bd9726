#include "Registrator_TestEngine.h"

#include "Account/Account_Xml.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Folders.h"
#include "Translations/Translations_Service.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::parsedXml;
using Registrator::test::text;

// The rules as a rewriter holds them, written the way a "hash" condition reads them.
std::string storedForm(const std::string& rulesXml)
{
    NumberRewriting::Rewriter rewriter;
    rewriter.load(parsedXml(rulesXml));
    qor::xml::tree saved;
    rewriter.save(saved);
    return text(saved.to_string(true));
}

std::string sha1Hex(const std::string& value)
{
    const auto bytes = qor::hash::sha1::computer_optimized()
                           .update(qor::array_const_ref<unsigned char>(
                               reinterpret_cast<const unsigned char*>(value.data()), int32_t(value.size())))
                           .finish();
    qor::string hex;
    hex.append_hex(qor::array_const_ref<unsigned char>(bytes.data(), 20), true);
    return text(hex);
}

std::string rules(NumberRewriting::PersistentRewriter& rewriter)
{
    qor::xml::tree saved;
    rewriter.save(saved);
    return text(saved.to_string(true));
}

bool fileExists(const qor::filesystem2::path& path)
{
    return qor::filesystem2::get_entry_type(path.to_native()) == qor::filesystem2::entry_type::file;
}

void removeFile(const qor::filesystem2::path& path)
{
    qor::filesystem2::remove_file_result::value result;
    qor::filesystem2::remove_file(path.to_native(), &result);
}

// The stored account's value as the user set it.
void setByUser(Engine& engine, const char* id, const char* key, const char* value)
{
    qor::xml::tree& child = (*engine.settings().findAccount(id))[key];
    child.text = qor::stable_string::intern(value);
    child.attributes["source"] = qor::stable_string::intern("gui");
    child.attributes["priority"] = qor::stable_string::intern("40");
}

constexpr const char* ruleA = "<rewriting><rule><conditions><condition type=\"startsWith\" param=\"00\"/></conditions>"
                              "<actions><action type=\"replace\" param=\"+\"/></actions></rule></rewriting>";
constexpr const char* ruleB = "<rewriting><rule><conditions><condition type=\"startsWith\" param=\"011\"/></conditions>"
                              "<actions><action type=\"replace\" param=\"+\"/></actions></rule></rewriting>";

TEST(ContextApplyProvisioning, RewriterDefaultsApplyOnlyWhileNoRuleFileExists)
{
    Engine engine;
    NumberRewriting::PersistentRewriter& main = engine.context.getNumberRewriter();
    removeFile(main.rulePath());
    EXPECT_TRUE(engine.context.applyProvisioning(parsedXml(std::string("<doc>") + ruleA + "</doc>")));
    EXPECT_EQ(rules(main), storedForm(ruleA));
    EXPECT_TRUE(fileExists(main.rulePath()));

    engine.context.applyProvisioning(parsedXml(std::string("<doc>") + ruleB + "</doc>"));
    EXPECT_EQ(rules(main), storedForm(ruleA)) << "stored rules stay";

    // An empty file counts as stored rules too.
    NumberRewriting::PersistentRewriter& incoming = engine.context.getIncomingCallRewriter();
    ASSERT_TRUE(qor::file::write_all(incoming.rulePath().to_native(), {}));
    const std::string before = rules(incoming);
    engine.context.applyProvisioning(parsedXml(
        std::string("<doc><incomingCallRewriter>") +
        "<rule><actions><action type=\"replace\" param=\"1\"/></actions></rule>" + "</incomingCallRewriter></doc>"));
    EXPECT_EQ(rules(incoming), before);
}

TEST(ContextApplyProvisioning, ARefusedDocumentChangesNothing)
{
    Engine engine;
    NumberRewriting::PersistentRewriter& main = engine.context.getNumberRewriter();
    removeFile(main.rulePath());
    engine.storeAccount("a1", {{"username", ""}});
    const int saves = engine.context.settingsSaves();
    engine.context.appliesSettingsDocuments = false;
    EXPECT_FALSE(engine.context.applyProvisioning(
        parsedXml(std::string("<doc>") + ruleA +
                  "<quickDial><item id=\"q1\"><name>n</name></item></quickDial>"
                  "<account type=\"sip\"><core><proxy>proxy.example.com</proxy></core><props>"
                  "<prop name=\"username\"><validator type=\"required\"/></prop></props></account></doc>")));
    EXPECT_FALSE(fileExists(main.rulePath()));
    EXPECT_EQ(engine.context.getQuickDialStorage()->findRecord("q1"), nullptr);
    EXPECT_TRUE(engine.settings().findAccount("a1")->children.find_next("proxy", -1) < 0);
    EXPECT_EQ(engine.context.settingsSaves(), saves);
}

TEST(ContextApplyProvisioning, GuardedRewriterModifications)
{
    struct Case
    {
        const char* name;
        std::string condition;
        const char* negate;
        bool applies;
    };
    const std::string carried = storedForm(ruleB);
    const std::vector<Case> cases = {
        {"no condition", "", nullptr, true},
        {"hash of the present rules", "hash:" + sha1Hex(storedForm(ruleA)), nullptr, true},
        {"hash of other rules", "hash:" + sha1Hex(carried), nullptr, false},
        {"negated hash of the carried rules, rules differ", "hash:" + sha1Hex(carried), "1", true},
        {"negate 0 keeps the test", "hash:" + sha1Hex(carried), "0", false},
    };
    for (const Case& c : cases) {
        Engine engine;
        NumberRewriting::PersistentRewriter& cc = engine.context.getCountryCodeRewriter();
        cc.load(parsedXml(ruleA));
        ASSERT_TRUE(cc.persist());
        std::string modification = "<doc><modifications><ccRewriting";
        if (!c.condition.empty())
            modification += " condition=\"" + c.condition + "\"";
        if (c.negate)
            modification += std::string(" negate=\"") + c.negate + "\"";
        modification += std::string(">") + (ruleB + 11);
        modification.replace(modification.rfind("</rewriting>"), 12, "</ccRewriting></modifications></doc>");
        engine.context.applyProvisioning(parsedXml(modification));
        EXPECT_EQ(rules(cc), c.applies ? carried : storedForm(ruleA)) << c.name;
    }
}

TEST(ContextApplyProvisioning, ANegatedHashOfTheCarriedRulesAppliesOnceThenSkips)
{
    Engine engine;
    NumberRewriting::PersistentRewriter& main = engine.context.getNumberRewriter();
    main.load(parsedXml(ruleA));
    ASSERT_TRUE(main.persist());
    const std::string xml = "<doc><modifications><rewriting condition=\"hash:" + sha1Hex(storedForm(ruleB)) +
                            "\" negate=\"1\">" + std::string(ruleB + 11) + "</modifications></doc>";
    engine.context.applyProvisioning(parsedXml(xml));
    EXPECT_EQ(rules(main), storedForm(ruleB));

    // Skipped now: nothing writes the rule file again.
    ASSERT_TRUE(qor::filesystem2::set_last_modified(main.rulePath(), 1'000'000));
    engine.context.applyProvisioning(parsedXml(xml));
    EXPECT_EQ(qor::filesystem2::last_modified(main.rulePath()), 1'000'000);
    EXPECT_EQ(rules(main), storedForm(ruleB));
}

TEST(ContextApplyProvisioning, StoredAccountsAreMergedWithTheTemplateAndRevalidated)
{
    Engine engine;
    qor_test::incident_recorder recorder;
    // What the user entered outranks the defaults; the required title and host are there.
    const auto store = [&](const char* id, const char* username) {
        engine.storeAccount(id);
        setByUser(engine, id, "title", id);
        setByUser(engine, id, "host", "example.com");
        setByUser(engine, id, "username", username);
    };
    store("a1", "");
    store("a2", "");
    store("imported", "");
    engine.settings().findAccount("imported")->attributes["import"] = qor::stable_string::intern("1");
    store("good", "bob");
    const qor::xml::tree templates =
        parsedXml("<doc><account type=\"sip\"><core><proxy>proxy.example.com</proxy></core>"
                  "<props><prop name=\"username\" default=\"\"><validator type=\"required\"/></prop>"
                  "<prop name=\"voicemail\" default=\"*97\"/></props><filter/></account></doc>");

    EXPECT_FALSE(engine.context.applyProvisioning(templates));
    std::string failed;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.rfind("FAILED validation for account field ", 0) == 0)
            failed += entry.message.substr(0, entry.message.find(", message: ")) + "|";
    const std::string line = "FAILED validation for account field username|";
    EXPECT_EQ(failed, line + line) << "a1 and a2; the imported one is not looked at";

    const qor::xml::tree& good = *engine.settings().findAccount("good");
    EXPECT_EQ(text(good.children.get("voicemail").text), "*97");
    EXPECT_EQ(text(good.children.get("proxy").text), "proxy.example.com");
    EXPECT_EQ(text(good.children.get("username").text), "bob") << "the stored value stays";
    EXPECT_TRUE(engine.settings().findAccount("imported")->children.find_next("voicemail", -1) < 0);
    EXPECT_EQ(text(engine.context.getAccountFactory()
                       .getDefaults(Softphone::Account::Type::sip)
                       .children.get("voicemail")
                       .text),
              "*97");

    setByUser(engine, "a1", "username", "x");
    setByUser(engine, "a2", "username", "y");
    EXPECT_TRUE(engine.context.applyProvisioning(templates));
}

TEST(ContextApplyProvisioning, ExternalListItemsOutrankProvisionedOnes)
{
    Engine engine;
    ASSERT_NE(engine.context.getQuickDialStorage(), nullptr);
    const auto quickDial = [](const char* name) {
        return parsedXml(std::string("<doc><quickDial><item id=\"q1\"><name>") + name +
                         "</name></item><other id=\"q2\"/></quickDial></doc>");
    };
    engine.context.applyProvisioning(quickDial("provisioned"));
    EXPECT_EQ(text(engine.context.getQuickDialStorage()->findRecord("q1")->children.get("name").text), "provisioned");
    EXPECT_EQ(engine.context.getQuickDialStorage()->findRecord("q2"), nullptr) << "only items are kept";

    EXPECT_TRUE(engine.context.applyExternalModifications(quickDial("external")));
    engine.context.applyProvisioning(quickDial("provisioned again"));
    EXPECT_EQ(text(engine.context.getQuickDialStorage()->findRecord("q1")->children.get("name").text), "external");
}

TEST(ContextApplyProvisioning, ProvisionedStringsComeFromTheDataFolder)
{
    using Softphone::Translations::OverlayKind;
    Engine engine;
    engine.context.loadTranslationsBaseline();
    const qor::filesystem2::path folder = Softphone::Folders::data("test.app") / u"provisioned";
    qor::filesystem2::create_folders(folder);
    const qor::string file = (folder / u"strings.json").to_native();
    struct Case
    {
        const char* name;
        const char* content;
        int32_t members;
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, 0},
        {"not JSON", "{\"a\":", 0},
        {"an array", "[1, 2]", 0},
        {"an object", R"({"greeting": {"_default": "Hello"}, "bye": {"_default": "Bye"}})", 2},
    };
    for (const Case& c : cases) {
        removeFile(folder / u"strings.json");
        if (c.content) {
            const std::string content = c.content;
            ASSERT_TRUE(qor::file::write_all(
                file, qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(content.data()),
                                                          int32_t(content.size()))));
        }
        EXPECT_EQ(engine.context.loadProvisionedStrings().size(), c.members) << c.name;
    }
    engine.context.applyProvisioning(parsedXml("<doc/>"));
    EXPECT_EQ(text(Softphone::translate("greeting")), "Hello");

    removeFile(folder / u"strings.json");
    engine.context.applyProvisioning(parsedXml("<doc/>"));
    EXPECT_EQ(text(Softphone::translate("greeting")), "") << "an empty overlay replaces it";
    Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>()->addOverlay(
        OverlayKind::Provisioning, {});
}

TEST(ContextApplyProvisioning, NoSecretReachesALogLine)
{
    Engine engine;
    qor_test::incident_recorder recorder;
    // A client certificate setting holds the certificate and its private key, which TLS is handed.
    const auto pem = [](const char* key) {
        return std::string("-----BEGIN CERTIFICATE-----\nMIIBcert\n-----END CERTIFICATE-----\n"
                           "-----BEGIN PRIVATE KEY-----\n") +
               key + "\n-----END PRIVATE KEY-----\n";
    };
    engine.storeAccount("a1", {{"username", ""}, {"password", "stored-pass"}, {"clientCertificate", pem("storedKey")}});
    engine.context.applyProvisioning(
        parsedXml("<doc><modifications><prefKeys><sipPassword>pk-pass</sipPassword><authToken>tok-123</authToken>"
                  "<clientSecret>sec-456</clientSecret><pin secure=\"1\">9999</pin></prefKeys></modifications>"
                  "<account><core><password>core-pass</password><clientCertificate>" +
                  pem("coreKey") + "</clientCertificate><tlsMaterial>" + pem("otherKey") +
                  "</tlsMaterial></core>"
                  "<props><prop name=\"username\"><validator type=\"required\"/></prop></props></account></doc>"));
    bool sawDocument = false;
    bool sawFailure = false;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        sawDocument = sawDocument || entry.message.rfind("Provisioning ", 0) == 0;
        sawFailure = sawFailure || entry.message.rfind("FAILED validation", 0) == 0;
        for (const char* secret :
             {"stored-pass", "pk-pass", "tok-123", "sec-456", "9999", "core-pass", "storedKey", "coreKey", "otherKey"})
            EXPECT_EQ(entry.message.find(secret), std::string::npos) << secret << " in " << entry.message;
    }
    EXPECT_TRUE(sawDocument);
    EXPECT_TRUE(sawFailure);
}
} // namespace
