/*
 * Checks how the old per-account dialling settings turn into rewriting rules, and when that
 * empties the main dial plan. The table test puts a small accounts document and a one-rule main
 * plan through the migration, then compares the rules both in the account list and in the document
 * itself. Further tests cover a second run, several accounts and a document without accounts. The
 * last one goes through three application starts that share nothing but the files in a temporary
 * folder, which shows that the result lasts once it is saved.
 */
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using NumberRewriting::Rewriter;
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;

// A parse failure is recorded but does not stop the test, so the caller then works on whatever
// tree the parser left.
qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    return out;
}

// One line per rule: "startsWith 0 & longerThan 6 -> replace 420".
std::vector<std::string> describe(const Rewriter& rules)
{
    std::vector<std::string> out;
    for (const Rewriter::Rule& rule : rules.rules()) {
        std::string line;
        for (const Rewriter::Condition& condition : rule.conditions)
            line += (line.empty() ? "" : " & ") + text(Rewriter::conditionTypeName(condition.type)) + " " +
                    text(condition.param);
        // A rule without actions ends at the arrow, as in "startsWith 0 ->", and an empty
        // parameter leaves a trailing space, as in "startsWith + -> replace ".
        line += " ->";
        for (const Rewriter::Action& action : rule.actions)
            line += " " + text(Rewriter::actionTypeName(action.type)) + " " + text(action.param);
        out.push_back(line);
    }
    return out;
}

// Reads the rules back through a fresh rewriter, so the comparison covers what the XML holds and
// not the state of an object the migration worked on.
std::vector<std::string> rulesOf(const qor::xml::tree& account)
{
    Rewriter rules;
    rules.load(account.children.get("rewriting"));
    return describe(rules);
}

// Searching from -1 starts at the first child, and a negative result means there is none of that
// name. One remaining old element is enough for true.
bool hasOldSettings(const qor::xml::tree& account)
{
    for (const char* old : {"replacements", "defaultCountryCode", "removeLeadingZero"})
        if (account.children.find_next(old, -1) >= 0)
            return true;
    return false;
}

// Finds the account in the document tree instead of the settings' account list, so that a test can
// check both. The search starts at -1 and goes on behind the last hit: index 2 takes three
// searches. The document must hold more than index accounts, and the result refers into the
// settings.
const qor::xml::tree& documentAccount(const PreferenceKeys::Settings& settings, int32_t index)
{
    const qor::xml::tree& accounts = settings.getTree().children.get("accounts");
    int32_t child = accounts.children.find_next("account", -1);
    for (int32_t i = 0; i < index; ++i)
        child = accounts.children.find_next("account", child);
    return accounts.children[child];
}

// A settings document and a main dial plan in one folder; the plan starts with one global rule.
struct MigrationFixture
{
    // Declared first because the settings and the main plan below are both built on its path; it
    // is also destroyed last.
    PreferenceKeys::test::SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();
    NumberRewriting::PersistentRewriter main{pathOf(folder.folder.root()) / u"rewriting.xml",
                                             pathOf(folder.folder.root()) / u"rewritingDefaults.xml"};

    explicit MigrationFixture(const std::string& accounts)
    {
        main.reload();
        Rewriter::Rule& global = main.appendRule();
        global.conditions.push_back({Rewriter::equals, qor::string("911")});
        global.actions.push_back({Rewriter::replace, qor::string("112"), {}});
        // Written out at once, so that the stored count is 1 before the migration and a later 0
        // proves that the file was rewritten.
        EXPECT_TRUE(main.persist());
        settings->replaceDocument(parsed("<settings><accounts>" + accounts + "</accounts></settings>"));
    }

    // The rule count that the rule file holds.
    int32_t storedMainRules() const
    {
        // A second rewriter over the same file sees only what was persisted, whatever the main one
        // holds in memory.
        NumberRewriting::PersistentRewriter stored(pathOf(folder.folder.root()) / u"rewriting.xml", {});
        stored.reload();
        return stored.rules().size();
    }
};

// The 00 and 420 come from the documents in the cases below. The three constants stand in the
// order in which the migration adds the rules to an account.
const char* const replaceRule = "startsWith + -> replace 00";
const char* const leadingZeroRule = "startsWith 0 & longerThan 6 -> replace 420";
const char* const prependRule = "doesntStartWith + & longerThan 6 -> prepend 420";

TEST(RewritingMigration, OldDiallingSettingsBecomeRulesOfTheAccount)
{
    const std::string rewritingX = "<rewriting><rule><conditions><condition type=\"startsWith\" param=\"+\"/>"
                                   "</conditions><actions><action type=\"replace\" param=\"x\"/></actions></rule>"
                                   "</rewriting>";
    const std::string ownRules = "<rewriting><rule><conditions><condition type=\"startsWith\" param=\"0\"/>"
                                 "</conditions><actions/></rule><rule><conditions><condition "
                                 "type=\"doesntStartWith\" param=\"+\"/></conditions><actions/></rule></rewriting>";
    const struct
    {
        const char* name;
        std::string account;
        std::vector<std::string> rules;
        // Tells whether the global 911 rule goes, from memory and from the rule file alike. Here
        // that depends on an enabled account having a country code, even where the account gains
        // no rule from it.
        bool emptiesMain;
    } cases[] = {
        {"country code, leading zero",
         "<account id=\"a\"><defaultCountryCode>420</defaultCountryCode><removeLeadingZero>1</removeLeadingZero>"
         "</account>",
         {leadingZeroRule, prependRule},
         true},
        {"country code alone",
         "<account id=\"a\"><defaultCountryCode>420</defaultCountryCode></account>",
         {prependRule},
         true},
        {"leading zero without a country code",
         "<account id=\"a\"><removeLeadingZero>1</removeLeadingZero></account>",
         {},
         false},
        {"a plus replacement",
         "<account id=\"a\"><replacements><replace from=\"00\" to=\"1\"/><replace from=\"+\" to=\"00\"/>"
         "<replace from=\"+\" to=\"9\"/></replacements></account>",
         {replaceRule},
         false},
        {"a plus replacement without a target",
         "<account id=\"a\"><replacements><replace from=\"+\"/></replacements></account>",
         {"startsWith + -> replace "},
         false},
        {"the first plus replacement keeps the plus",
         "<account id=\"a\"><replacements><replace from=\"+\" to=\"+\"/><replace from=\"+\" to=\"00\"/>"
         "</replacements></account>",
         {},
         false},
        {"a plus replacement extends the rule there is",
         "<account id=\"a\">" + rewritingX + "<replacements><replace from=\"+\" to=\"00\"/></replacements></account>",
         {"startsWith + -> replace x00"},
         false},
        {"rules of its own stand for the country-code rules",
         "<account id=\"a\">" + ownRules +
             "<defaultCountryCode>420</defaultCountryCode><removeLeadingZero>1</removeLeadingZero></account>",
         {"startsWith 0 ->", "doesntStartWith + ->"},
         true},
        // A disabled account gets its rules all the same; the main plan stays with the enabled accounts.
        {"a disabled account",
         "<account id=\"a\" disabled=\"1\"><defaultCountryCode>420</defaultCountryCode><removeLeadingZero>1"
         "</removeLeadingZero><replacements><replace from=\"+\" to=\"00\"/></replacements></account>",
         {replaceRule, leadingZeroRule, prependRule},
         false},
        {"nothing to migrate", "<account id=\"a\"/>", {}, false},
    };
    // A new fixture for each case, because the migration changes the settings, the main plan and
    // the rule file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MigrationFixture f(c.account);
        f.settings->migrateLegacyRewriting(f.main);
        // The account is looked at twice, as the account list gives it and as the document holds
        // it; a migration that reached only one of them would fail here.
        const qor::xml::tree& listed = *f.settings->getAccount(0);
        const qor::xml::tree& stored = documentAccount(*f.settings, 0);
        EXPECT_EQ(rulesOf(listed), c.rules);
        EXPECT_EQ(rulesOf(stored), c.rules);
        EXPECT_FALSE(hasOldSettings(listed));
        EXPECT_FALSE(hasOldSettings(stored));
        // The element must exist even when no rule came out, as for the account with nothing to
        // migrate.
        EXPECT_GE(listed.children.find_next("rewriting", -1), 0);
        EXPECT_EQ(f.main.rules().empty(), c.emptiesMain);
        EXPECT_EQ(f.storedMainRules(), c.emptiesMain ? 0 : 1);
    }
}

TEST(RewritingMigration, ASecondRunChangesNothingAndTheRewritingTagsStay)
{
    // The element is there but has no rules, so the migrated ones go into it beside its
    // attributes. An element with rules of its own would keep the country-code rules out.
    MigrationFixture f("<account id=\"a\"><rewriting source=\"provisioning\" priority=\"10\"/>"
                       "<defaultCountryCode>420</defaultCountryCode><removeLeadingZero>1</removeLeadingZero>"
                       "<replacements><replace from=\"+\" to=\"00\"/></replacements></account>"
                       "<account id=\"b\"/>");
    f.settings->migrateLegacyRewriting(f.main);
    const qor::xml::tree& rewriting = f.settings->getAccount(0)->children.get("rewriting");
    EXPECT_EQ(text(rewriting.attributes.get("source").value), "provisioning");
    EXPECT_EQ(text(rewriting.attributes.get("priority").value), "10");
    EXPECT_EQ(rulesOf(*f.settings->getAccount(0)),
              (std::vector<std::string>{replaceRule, leadingZeroRule, prependRule}));

    // Comparing the whole serialised document also catches a duplicated rule or an element added
    // by the second run.
    const std::string first = text(f.settings->getTree().to_string(true));
    f.settings->migrateLegacyRewriting(f.main);
    EXPECT_EQ(text(f.settings->getTree().to_string(true)), first);
}

TEST(RewritingMigration, AnyEnabledAccountWithACountryCodeEmptiesTheMainPlan)
{
    // Account b has a country code but is disabled, and a has none, so c alone decides. It is
    // third, hence index 2 below.
    MigrationFixture f("<account id=\"a\"/><account id=\"b\" disabled=\"1\"><defaultCountryCode>1</defaultCountryCode>"
                       "</account><account id=\"c\"><defaultCountryCode>44</defaultCountryCode></account>");
    f.settings->migrateLegacyRewriting(f.main);
    EXPECT_TRUE(f.main.rules().empty());
    EXPECT_EQ(f.storedMainRules(), 0);
    EXPECT_EQ(rulesOf(*f.settings->getAccount(2)),
              (std::vector<std::string>{"doesntStartWith + & longerThan 6 -> prepend 44"}));
}

TEST(RewritingMigration, AnEmptyDocumentGetsItsAccountsElement)
{
    PreferenceKeys::test::SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();
    settings->replaceDocument(parsed("<settings/>"));
    NumberRewriting::PersistentRewriter main(pathOf(folder.folder.root()) / u"rewriting.xml", {});
    settings->migrateLegacyRewriting(main);
    EXPECT_GE(settings->getTree().children.find_next("accounts", -1), 0);
    EXPECT_EQ(settings->getAccountCount(), 0);
}

// Every start migrates: the result must survive the save, or the old settings come back and the main plan,
// with rules the user gave it since, is emptied again.
TEST(RewritingMigration, TheStartMigratesOnceAcrossSaves)
{
    // The ground, the message loop and the folder are declared outside the blocks, so they outlive
    // all three contexts.
    Registrator::test::EngineGround ground;
    qor::message_loop loop;
    qor::test::temp_folder home;
    // Redirected before the first context exists, so that settings and rules land in the temporary
    // folder.
    Softphone::Folders::overrideUserData(pathOf(home.root()));
    const qor::stable_string id = qor::stable_string::intern("test.app");
    {
        // Creates the settings without init(), which would migrate. The old elements thus reach
        // the disk as they are, together with a main plan of one rule.
        Softphone::PlatformContext context(id, ground.parts());
        ASSERT_TRUE(context.createSettings());
        context.getSettings()->replaceDocument(
            parsed("<settings><accounts><account id=\"a\"><defaultCountryCode>420</defaultCountryCode>"
                   "<removeLeadingZero>1</removeLeadingZero></account></accounts></settings>"));
        ASSERT_TRUE(context.getSettings()->save());
        Rewriter::Rule& global = context.getNumberRewriter().appendRule();
        global.conditions.push_back({Rewriter::equals, qor::string("911")});
        ASSERT_TRUE(context.getNumberRewriter().persist());
    }
    {
        // The second start finds the old settings and migrates them. The recorder is set up before
        // init() to catch the incident reported there.
        qor_test::incident_recorder incidents;
        Softphone::PlatformContext context(id, ground.parts());
        ASSERT_TRUE(context.init());
        EXPECT_EQ(incidents.count("Softphone::PlatformContext::init\nInitialization"), 1);
        EXPECT_TRUE(context.getNumberRewriter().isLoaded());
        EXPECT_TRUE(context.getNumberRewriter().rules().empty());
        EXPECT_EQ(rulesOf(*context.getSettings()->getAccount(0)),
                  (std::vector<std::string>{leadingZeroRule, prependRule}));
        // Stands for a rule the user adds after the migration. The settings are saved as well,
        // which takes the old elements off the disk.
        Rewriter::Rule& later = context.getNumberRewriter().appendRule();
        later.conditions.push_back({Rewriter::equals, qor::string("112")});
        ASSERT_TRUE(context.getNumberRewriter().persist());
        ASSERT_TRUE(context.getSettings()->save());
    }
    {
        // With no country code left in the saved account, this start has no reason to empty the
        // main plan, and the 112 rule stays.
        Softphone::PlatformContext context(id, ground.parts());
        ASSERT_TRUE(context.init());
        EXPECT_EQ(describe(context.getNumberRewriter()), (std::vector<std::string>{"equals 112 ->"}));
        const qor::xml::tree& account = *context.getSettings()->getAccount(0);
        EXPECT_FALSE(hasOldSettings(account));
        EXPECT_EQ(rulesOf(account), (std::vector<std::string>{leadingZeroRule, prependRule}));
    }
    // The override outlives the test's locals, so it is reset for the tests that run after this
    // one in the same process.
    Softphone::Folders::overrideUserData({});
}
} // namespace
