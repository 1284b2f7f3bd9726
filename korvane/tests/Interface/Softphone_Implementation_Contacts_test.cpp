// The contacts sub-interface over the real store of test sources, its number rewriting over the test engine's rule
// files and accounts, and its smart contacts across a switch of the active account.
#include "Contacts_TestStore.h"
#include "Interface_TestEngine.h"

#include "Contacts/Contacts_SmartContactsInterface.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Index/Index_Query.h"
#include "Interface/Softphone_Implementation.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "core/qor_exception.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::test::Journal;
using Softphone::test::SdkEngine;
using Softphone::test::text;
using Selector = Softphone::Instance::Contacts::NumberRewriting::AccountSelector;

// The record names its own source under "src", so contacts of several sources could be passed
// together in one list.
qor::json::dict contact(const char* source, const char* id, const char* name)
{
    qor::json::dict made;
    made["src"] = source;
    made["contactId"] = id;
    made["displayName"] = name;
    return made;
}

// The engine's lines while it lives, as the log hook received them.
struct CollectedLog
{
    std::vector<std::string> lines() const
    {
        // Only the message of each entry is kept, so comparisons don't depend on whatever else the
        // recorder notes about a line.
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out.push_back(entry.message);
        return out;
    }
    // Of each line that holds one of the texts, the first text it holds, in the lines' order.
    std::vector<std::string> matching(const std::vector<std::string>& texts) const
    {
        // A line adds one text at the most, because the inner loop stops at its first hit; when a
        // line holds several, the order of the wanted texts decides. Repeated lines give repeated
        // texts, so comparing the result checks presence, order and number at once.
        std::vector<std::string> out;
        for (const std::string& line : lines())
            for (const std::string& wanted : texts)
                if (line.find(wanted) != std::string::npos) {
                    out.push_back(wanted);
                    break;
                }
        return out;
    }
    std::string all() const
    {
        // The lines are run together without a separator, which suits searching for a fragment but
        // not counting or splitting lines.
        std::string out;
        for (const std::string& line : lines())
            out += line;
        return out;
    }
    void clear() { recorder.clear(); }

    qor_test::incident_recorder recorder;
};

// The test engine with a store over sources "a" (two contacts) and "b" (none) before the root is made.
struct ContactsEngine
{
    ContactsEngine()
    {
        files.putAll({contact("a", "c1", "Ann"), contact("a", "c2", "Bob")});
        files.write("b");
        qor::auto_ptr<Softphone::Contacts::PersistentStorage> opened = files.open({"a", "b"});
        // Taken before the ownership moves into the context below. It is a plain pointer, valid as
        // long as the context keeps this store.
        store = opened.get();
        // The order matters: the old root goes before the contacts are exchanged, and the new one
        // is built only when the context has the opened store. The journal is cleared last, so
        // that entries from this setup don't count in a test.
        sdk.root = {};
        sdk.engine.context.setContacts({}, std::move(opened));
        sdk.remakeRoot();
        sdk.journal.clear();
    }

    SdkEngine sdk;
    // Has to precede the store files, whose path is derived from this folder when the members are
    // initialised.
    qor::test::temp_folder home;
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
    Softphone::Contacts::PersistentStorage* store = nullptr;
    Softphone::Instance::Contacts& contacts() { return *sdk.root->contacts; }
};

TEST(SoftphoneImplementationContacts, EveryOperationForwardsAndAnUnknownSourceAnswersEmpty)
{
    ContactsEngine engine;
    Softphone::Instance::Contacts& contacts = engine.contacts();
    ASSERT_EQ(contacts.sources().size(), 2);
    // Compares addresses, not contents: the interface hands out the store's own list and not a
    // copy.
    EXPECT_EQ(&contacts.sources(), &engine.store->sourceIds());

    EXPECT_EQ(contacts.contactCount("a"), 2);
    EXPECT_EQ(text(contacts.contactAt("a", 0).get("displayName").get_string()), "Ann");
    const qor::json::dict* bob = contacts.findContact("a", "c2");
    ASSERT_NE(bob, nullptr);
    // The reference is a pair in the order contact id, source, the reverse of findContact's
    // arguments. The same pointer must come back by either way.
    EXPECT_EQ(contacts.findContactByReference({qor::string("c2"), qor::string("a")}), bob) << "contact id first";
    EXPECT_EQ(contacts.blockBits("a"), 0);
    EXPECT_EQ(text(contacts.sourceChecksum("a")), text(engine.store->storageChecksum("a")));
    qor::auto_ptr<Softphone::Contacts::ContactBlock> block = contacts.contactBlock("a", 0);
    ASSERT_NE(block.get(), nullptr);
    EXPECT_EQ(block->contacts.size(), 2);
    EXPECT_EQ(contacts.contactBlock("a", 1).get(), nullptr) << "past the division";
    // A count of -1 takes everything from the start position on, here both contacts. The next line
    // asks for 5 from position 1 and gets the single one left.
    EXPECT_EQ(contacts.contactRange("a", 0, -1).begin.size(), 2);
    EXPECT_EQ(contacts.contactRange("a", 1, 5).begin.size(), 1) << "cut to what remains";
    EXPECT_EQ(contacts.sortedContactRange("a", 0, -1).begin.size(), 2);
    // "Ann" and "Bob" begin with different letters, so each has its own entry.
    EXPECT_EQ(contacts.letterIndex("a").size(), 2);

    // Each unknown source answers 0, null or empty where the store's strict operations would raise.
    static const qor::json::dict& shared = contacts.contactAt("nowhere", 0);
    // Index 2 is one past the last of two contacts in a known source, and it yields the same
    // object as an unknown source does. The record is returned by reference, so it must outlive
    // the call.
    EXPECT_EQ(&contacts.contactAt("a", 2), &shared) << "past the end: the one shared empty record";
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(contacts.contactCount("nowhere"), 0);
    EXPECT_EQ(contacts.findContact("nowhere", "c1"), nullptr);
    EXPECT_EQ(contacts.blockBits("nowhere"), 0);
    EXPECT_EQ(text(contacts.sourceChecksum("nowhere")), "");
    EXPECT_TRUE(contacts.avatarPath("nowhere", "x").empty());
    EXPECT_EQ(contacts.contactBlock("nowhere", 0).get(), nullptr);
    // Asks for a null implementation and not merely for size 0, so the range must have nothing
    // behind it at all.
    EXPECT_EQ(contacts.contactRange("nowhere", 0, -1).begin.impl(), nullptr);
    EXPECT_EQ(contacts.sortedContactRange("nowhere", 0, -1).begin.impl(), nullptr);
    EXPECT_TRUE(contacts.letterIndex("nowhere").empty());
    EXPECT_EQ(contacts.sourceState("nowhere"), 0);
    // The visitor accepts whatever it is given, so a result of 0 means that there was nothing to
    // visit.
    EXPECT_EQ(contacts.visitContacts("nowhere", [](auto, auto, uint64_t) { return true; }), 0);
    // Has no result to check; the step passes if the call returns without raising.
    contacts.refreshSource("nowhere");
    EXPECT_TRUE(
        contacts.search(Softphone::Index::Query::Exact(qor::string("displayName"), qor::string("ann")), 0, false)
            .empty())
        << "no index";

    // The one write: strict as the store is.
    EXPECT_TRUE(contacts.updateContact("a", "c1", qor::json::dict()));
    // A known source without that contact answers false, while an unknown source raises. The
    // raised text quotes the store's failed lookup condition, which the search below looks for.
    EXPECT_FALSE(contacts.updateContact("a", "c9", qor::json::dict()));
    const std::string failure =
        PreferenceKeys::test::failureOf([&] { contacts.updateContact("nowhere", "c1", qor::json::dict()); });
    EXPECT_NE(failure.find("this->find(key)"), std::string::npos) << failure;
}

TEST(SoftphoneImplementationContacts, TheVisitorIsCopiedToTheStoreAndTheCallersGoesAfter)
{
    ContactsEngine engine;
    // Its use count tells how many copies of the visitor are alive: one for this variable and one
    // for each lambda object that captured it. A copy left behind in the store would push the
    // count above 2.
    auto held = std::make_shared<int>(0);
    std::vector<std::string> visited;
    {
        auto visitor = [held, &visited](qor::array_const_ref<char> id, qor::array_const_ref<char>, uint64_t) {
            visited.push_back(text(id));
            return text(id) == "c2";
        };
        // The result counts the accepted contacts, not the visited ones: both are shown to the
        // visitor and only "c2" is accepted.
        EXPECT_EQ(engine.contacts().visitContacts("a", visitor), 1);
        EXPECT_EQ(engine.contacts().sortedContactRange("a", visitor, 0, -1).begin.size(), 1);
        EXPECT_EQ(held.use_count(), 2) << "only the caller's own copy is left";
    }
    EXPECT_EQ(held.use_count(), 1);
    // Two contacts seen by each of two operations make 4, so accepting or refusing one contact
    // doesn't end the walk early.
    EXPECT_EQ(visited.size(), 4u);
}

TEST(SoftphoneImplementationContacts, StoreReportsReachTheObserverAndNoneWithoutOneOrAfterTheRoot)
{
    ContactsEngine engine;
    // Logging a source out serves as the trigger: the store then reports a change of that source,
    // which should arrive at the observer with its id.
    engine.store->logoutSource("a");
    EXPECT_EQ(engine.sdk.journal, Journal{"observer onContactsChanged a"});

    engine.sdk.journal.clear();
    engine.sdk.root->setObserver(nullptr);
    // Cleared once more after the observer is removed, so that only what the store's next report
    // causes is judged.
    engine.sdk.journal.clear();
    engine.store->logoutSource("b");
    EXPECT_TRUE(engine.sdk.journal.empty()) << "dropped without an observer";

    // The root gone, the store calls none of its callbacks (ASan sees any that stayed).
    engine.sdk.root = {};
    // The context owns the store, so it outlives the root and can still report. The root must have
    // withdrawn its callbacks while going, or this call would run into a destroyed object.
    engine.store->logoutSource("a");
    EXPECT_TRUE(engine.sdk.journal.empty());
}

// One rule: a number equal to "911" becomes "112". It carries no source or priority attribute, so
// any that appear on an account later were added by setRules.
const char* const prefixRules = "<rewriting><rule><conditions><condition type=\"equals\" param=\"911\"/></conditions>"
                                "<actions><action type=\"replace\" param=\"112\"/></actions></rule></rewriting>";

qor::xml::tree parsed(const char* document)
{
    // EXPECT is used because ASSERT can't return from a function that has a result. After a parse
    // failure the test is marked failed but goes on with whatever the tree holds.
    qor::xml::tree tree;
    EXPECT_TRUE(tree.parse(qor::array_const_ref<char>(document))) << document;
    return tree;
}

// The test engine with accounts "a1" and "a3" without rules and "a2" whose rules the provisioning system set.
struct RewritingEngine
{
    RewritingEngine()
    {
        // "a1" and "a3" have no rewriting element, which allows setting rules on one and comparing
        // the empty answers of both. The rules of "a2" have priority 100, above the 40 that
        // setRules writes, so they can't be displaced.
        addAccount("a1", {});
        addAccount("a2", {"<rewriting source=\"system\" priority=\"100\"><rule><conditions/><actions/></rule>"
                          "</rewriting>"});
        addAccount("a3", {});
    }
    void addAccount(const std::string& id, const std::vector<std::string>& children)
    {
        // An account here is two things, an entry in the engine's settings and an agent. agentList
        // owns the agent, and the lookup list gets a plain pointer to it.
        sdk.agentList.push_back(
            std::make_unique<Call::test::CallingAgent>(sdk.engine, sdk.engine.account(id, {}, children)));
        sdk.agents.found.push_back(sdk.agentList.back().get());
    }
    std::string accountRewriting(const char* id)
    {
        // Serialises the element, so that before and after can be compared as text. A missing
        // account gives a text of its own and can't pass for one without rules.
        const qor::xml::tree* account = sdk.engine.settings().findAccount(id);
        return account ? text(account->children.get("rewriting").to_string(false)) : "no account";
    }
    Softphone::Instance::Contacts::NumberRewriting& rewriting() { return *sdk.root->contacts->numberRewriting; }

    SdkEngine sdk;
    // Declared after the engine, so it starts recording once the engine exists and stops before
    // the engine is taken down.
    CollectedLog log;
};

TEST(SoftphoneImplementationNumberRewriting, SetRulesRefusesAnotherRootAnUnknownAccountAndAStrongerSource)
{
    RewritingEngine engine;
    // Building the engine may already have saved settings, so the checks below compare with this
    // count and not with zero.
    const int savesBefore = engine.sdk.engine.context.settingsSaves();
    const std::string a2Before = engine.accountRewriting("a2");

    const struct
    {
        const char* name;
        Selector account;
        const char* rules;
        const char* logged;
    } refused[] = {
        {"a root in another letter case",
         {},
         "<Rewriting/>",
         "The root node of the provided XML is \"Rewriting\" but \"rewriting\" was expected!"},
        {"the same for an account", qor::string("a1"), "<rules/>", "The root node of the provided XML is \"rules\""},
        {"no such account", qor::string("nobody"), prefixRules, "No such account!"},
        // The user's rules are weaker than the provisioned ones: the merge takes nothing, and saying "updated"
        // would report a change that never happened.
        {"rules a stronger source set", qor::string("a2"), prefixRules, "Updating account failed"},
    };
    for (const auto& row : refused) {
        // Emptied for each row, so that the expected message must come from this refusal and not
        // from an earlier row.
        engine.log.clear();
        EXPECT_FALSE(engine.rewriting().setRules(row.account, parsed(row.rules))) << row.name;
        EXPECT_NE(engine.log.all().find(row.logged), std::string::npos) << row.name << "\n" << engine.log.all();
        EXPECT_EQ(engine.log.all().find("Account updated"), std::string::npos) << row.name;
    }
    // Checked once after all the rows: no refusal may save settings, notify the agents or alter
    // the stored rules of "a2".
    EXPECT_EQ(engine.sdk.engine.context.settingsSaves(), savesBefore) << "nothing saved";
    EXPECT_EQ(engine.sdk.agents.updates, 0);
    EXPECT_EQ(engine.accountRewriting("a2"), a2Before);

    engine.log.clear();
    EXPECT_TRUE(engine.rewriting().setRules(qor::string("a1"), parsed(prefixRules)));
    EXPECT_EQ(engine.log.matching({"NUMBER REWRITER", "Setting new rules to account a1", "Account updated"}),
              (std::vector<std::string>{"NUMBER REWRITER", "Setting new rules to account a1", "Account updated"}));
    // One accepted change causes exactly one save and one update of the agents.
    EXPECT_EQ(engine.sdk.engine.context.settingsSaves(), savesBefore + 1);
    EXPECT_EQ(engine.sdk.agents.updates, 1);
    const qor::xml::tree* a1 = engine.sdk.engine.settings().findAccount("a1");
    ASSERT_NE(a1, nullptr);
    const qor::xml::tree& merged = a1->children.get("rewriting");
    // The given document had neither attribute, so setRules added both when it merged the rules
    // into the account.
    EXPECT_EQ(text(merged.attributes.get("source").value), "gui");
    EXPECT_EQ(text(merged.attributes.get("priority").value), "40");
    EXPECT_EQ(text(merged.children.get("rule").name), "rule") << "the given rules taken in";
}

TEST(SoftphoneImplementationNumberRewriting, TheMainRulesArePersistedAndAReadOfAnAccountWithoutRulesIsShared)
{
    RewritingEngine engine;
    Softphone::Instance::Contacts::NumberRewriting& rewriting = engine.rewriting();
    // An empty selector addresses the main rules, which go to a file of their own, not to an
    // account.
    EXPECT_TRUE(rewriting.setRules({}, parsed(prefixRules)));
    EXPECT_NE(engine.log.all().find("Saved"), std::string::npos);
    NumberRewriting::PersistentRewriter& main = engine.sdk.engine.context.getNumberRewriter();
    std::ifstream file(text(main.rulePath().to_native()));
    EXPECT_TRUE(file.good()) << "persisted";
    // Equal addresses show that the interface returns the rewriter's live document.
    EXPECT_EQ(&rewriting.rules({}), &main.getDocument());
    EXPECT_EQ(text(rewriting.rewrite({}, qor::string("911")).number), "112");

    // The reference is kept to compare addresses: an account without rules and an unknown account
    // must both lead to this same object, so nothing is created by a read.
    const qor::xml::tree& none = rewriting.rules(qor::string("a1"));
    EXPECT_TRUE(none.children.empty());
    EXPECT_EQ(&rewriting.rules(qor::string("a3")), &none) << "one shared empty element";
    EXPECT_EQ(&rewriting.rules(qor::string("nobody")), &none);
    // The main rules set above would turn "911" into "112". The unchanged number shows that an
    // unknown account doesn't fall back on them.
    EXPECT_EQ(text(rewriting.rewrite(qor::string("nobody"), qor::string("911")).number), "911");
}

TEST(SoftphoneImplementationNumberRewriting, ARewriteBeforeAnyLoadReadsTheRuleFileAndLogsEachStep)
{
    RewritingEngine engine;
    NumberRewriting::PersistentRewriter& main = engine.sdk.engine.context.getNumberRewriter();
    // The precondition of the test: were the rules loaded already, the file written next would
    // have no influence and the rewrite would not show that it loads on demand.
    ASSERT_FALSE(main.isLoaded());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the rewrite reads it.
    std::ofstream(text(main.rulePath().to_native())) << prefixRules;

    const Softphone::NumberRewritingResult result = engine.rewriting().rewrite({}, qor::string("911"));
    EXPECT_TRUE(main.isLoaded());
    EXPECT_EQ(text(result.number), "112");
    // The rule only replaces the number, so no dial-out is asked for.
    EXPECT_FALSE(result.dialOut);
    const std::vector<std::string> steps = {"NUMBER REWRITER",
                                            "rewriting number \"911\" using the rules from the main rewriter",
                                            "rewritten to \"112\" without overridden outgoing account"};
    // Equality with the whole list means that each step is logged once and in this order.
    EXPECT_EQ(engine.log.matching(steps), steps);
}

// What the application reads back is what runs: the file's foreign element left out and the dial-out's default
// written in, for the main rules as for the incoming ones; the files themselves stay as they are.
TEST(SoftphoneImplementationNumberRewriting, TheRulesReadBackAreTheRulesThatRun)
{
    RewritingEngine engine;
    const char* const file = "<rewriting><note>by hand</note><rule><conditions/><actions><action type=\"dialOut\"/>"
                             "</actions></rule></rewriting>";
    Softphone::Instance::Contacts::NumberRewriting& rewriting = engine.rewriting();
    const struct
    {
        const char* name;
        NumberRewriting::PersistentRewriter& rewriter;
        // A function and not a reference, so that the rules are read after the row's file has been
        // written and reloaded, not while the table is built. The lambdas spell out their
        // reference result, because otherwise they would return a copy and the wrapper would refer
        // to a dead temporary.
        std::function<const qor::xml::tree&()> read;
    } rows[] = {
        {"main", engine.sdk.engine.context.getNumberRewriter(),
         [&]() -> const qor::xml::tree& { return rewriting.rules({}); }},
        {"incoming", engine.sdk.engine.context.getIncomingCallRewriter(),
         [&]() -> const qor::xml::tree& { return rewriting.incomingCallRules(); }},
    };
    for (const auto& row : rows) {
        std::ofstream(text(row.rewriter.rulePath().to_native())) << file;
        // The explicit reload makes the rewriter take in the file written just before, whatever it
        // had loaded until then.
        ASSERT_TRUE(row.rewriter.reload()) << row.name;
        EXPECT_EQ(text(row.read().to_string(false)),
                  "<rewriting><rule><conditions></conditions><actions><action type=\"dialOut\" param=\"1\">"
                  "</action></actions></rule></rewriting>")
            << row.name;
        std::ifstream stored(text(row.rewriter.rulePath().to_native()));
        // Compares the whole content, so a load that wrote its tidied form back to disk would be
        // noticed.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), file) << row.name;
    }
}

TEST(SoftphoneImplementationNumberRewriting, IncomingRulesAreSavedWithoutTouchingTheMatcherAndRewriteSilently)
{
    RewritingEngine engine;
    Softphone::Instance::Contacts::NumberRewriting& rewriting = engine.rewriting();
    EXPECT_FALSE(rewriting.setIncomingCallRules(parsed("<rules/>")));
    EXPECT_TRUE(rewriting.setIncomingCallRules(parsed(prefixRules)));
    EXPECT_EQ(&rewriting.incomingCallRules(), &engine.sdk.engine.context.getIncomingCallRewriter().getDocument());
    // The heading appears twice, because the refused document logs it too, but "Saved" once. The
    // last text comes from the read in the line above, so dropping that read would break this
    // comparison.
    EXPECT_EQ(
        engine.log.matching({"Setting Incoming Call Rewriting", "Saved", "Getting Incoming Call Rewriting rules"}),
        (std::vector<std::string>{"Setting Incoming Call Rewriting", "Setting Incoming Call Rewriting", "Saved",
                                  "Getting Incoming Call Rewriting rules"}));

    engine.log.clear();
    const qor::array<qor::string> numbers = rewriting.rewriteIncoming(qor::string("911"));
    // Makes sure that a rewrite took place, so that the empty log below means silence and not
    // inactivity.
    ASSERT_FALSE(numbers.empty());
    EXPECT_TRUE(engine.log.lines().empty()) << engine.log.all();
}

TEST(SoftphoneImplementationNumberRewriting, NewDialPlansEmptyTheMatchersCacheAndIncomingRulesLeaveIt)
{
    RewritingEngine engine;
    // The context takes ownership, and the plain pointer is kept to run matches and look at the
    // cache.
    auto* matcher = new Softphone::EventHistory::ContactMatcher;
    engine.sdk.engine.context.setContactMatcher(qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(matcher));
    // Puts an entry into the cache through a real match and returns the cache size, so that a
    // caller can assert that there is something to lose before the next change.
    const auto cacheOne = [&] {
        Softphone::EventHistory::StreamParty party;
        party.currentTransportUri = qor::string("sip:5551@example.com");
        matcher->match(party, "a1", true);
        return matcher->cache().size();
    };
    Softphone::Instance::Contacts::NumberRewriting& rewriting = engine.rewriting();

    ASSERT_EQ(cacheOne(), 1);
    EXPECT_TRUE(rewriting.setIncomingCallRules(parsed(prefixRules)));
    EXPECT_EQ(matcher->cache().size(), 1) << "the callers' rules change no match";
    EXPECT_TRUE(rewriting.setRules({}, parsed(prefixRules)));
    EXPECT_EQ(matcher->cache().size(), 0);
    // The cache has to be filled again after the main rules emptied it, or the 0 after the
    // account's rules would prove nothing.
    ASSERT_EQ(cacheOne(), 1);
    EXPECT_TRUE(rewriting.setRules(qor::string("a1"), parsed(prefixRules)));
    EXPECT_EQ(matcher->cache().size(), 0);
}

// Smart contacts a test triggers; the agents name the active ones.
class TestSmartContacts final : public Softphone::Contacts::SmartContactsInterface
{
public:
    // The lookups give neutral answers, as these tests are about listeners, permission and
    // refreshes, not about finding a contact.
    const qor::json::dict* findSmartContact(const qor::dialable_address&) const override { return nullptr; }
    qor::dialable_address numberForAddress(const qor::dialable_address&) const override { return {}; }
    bool isPermitted() const override { return true; }
    const Softphone::Contacts::MatchedContacts& matchedContacts() const override { return matched; }
    void refreshSmartContacts() override { ++refreshes; }

    // Opens the inherited notification to the test, which thereby decides when a change is
    // reported.
    void changed() { notifyListeners(); }
    int32_t listeners() const { return mListeners.size(); }

    Softphone::Contacts::MatchedContacts matched;
    int refreshes = 0;
};

struct SmartEngine
{
    SmartEngine()
    {
        // Named before the root is remade, so that the interface finds this object when it is
        // built and starts listening to it.
        sdk.agents.smartContacts = first.get();
        sdk.remakeRoot();
        sdk.journal.clear();
    }
    // The active account changes to one with other smart contacts, and the engine applies its settings.
    void switchTo(TestSmartContacts* next)
    {
        // The assignment by itself tells the interface nothing. The scheduled commit does, and it
        // runs from the message loop, which is therefore drained until no message is left.
        sdk.agents.smartContacts = next;
        sdk.engine.context.scheduleSettingsCommit();
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    Softphone::Instance::Contacts::Smart& smart() { return *sdk.root->contacts->smart; }

    // Both objects are declared before the engine and thus destroyed after it, so an interface
    // that removes its listener while going still finds them alive.
    std::unique_ptr<TestSmartContacts> first = std::make_unique<TestSmartContacts>();
    std::unique_ptr<TestSmartContacts> second = std::make_unique<TestSmartContacts>();
    SdkEngine sdk;
};

TEST(SoftphoneImplementationSmart, TheListenerMovesWithTheActiveAccount)
{
    SmartEngine engine;
    // Triggered before any switch, to show that the interface listens to the first object from its
    // construction on.
    engine.first->changed();
    EXPECT_EQ(engine.sdk.journal, Journal{"observer onSmartContactsChanged"});
    EXPECT_EQ(&engine.smart().entries(), &engine.first->matched);

    engine.switchTo(engine.second.get());
    // The listener has to be removed from the one and added to the other. One left behind would
    // report changes of an account that is no longer active.
    EXPECT_EQ(engine.first->listeners(), 0);
    EXPECT_EQ(engine.second->listeners(), 1);
    engine.sdk.journal.clear();
    engine.first->changed();
    EXPECT_TRUE(engine.sdk.journal.empty()) << "the earlier account's list is no longer heard";
    engine.second->changed();
    EXPECT_EQ(engine.sdk.journal, Journal{"observer onSmartContactsChanged"});
    // The refresh goes to the object active now, and the count shows that it was passed on once.
    engine.smart().refresh();
    EXPECT_EQ(engine.second->refreshes, 1);

    // The earlier object goes, then the interface, which removes itself from the later one only.
    engine.first = {};
    engine.sdk.root = {};
    EXPECT_EQ(engine.second->listeners(), 0);
}

TEST(SoftphoneImplementationSmart, AnObjectThatWentBeforeTheInterfaceIsLeftAlone)
{
    SmartEngine engine;
    // The account's agent, and its list, went without a settings change telling the interface.
    engine.sdk.agents.smartContacts = engine.second.get();
    engine.first = {};
    // The first object is already destroyed, so a removal of the listener from it at this point
    // would touch freed memory. The count on the second object shows that the interface didn't
    // attach itself there either.
    engine.sdk.root = {};
    EXPECT_EQ(engine.second->listeners(), 0);
}

TEST(SoftphoneImplementationSmart, PermissionFollowsTheKeyAndAnInvitationNeedsAllItsParts)
{
    SmartEngine engine;
    // The active object answers true for isPermitted at all times, so a false here can come from
    // the preference key only.
    engine.sdk.engine.context.getPreferenceKeys()->smartContactsPermitted.set(false);
    EXPECT_FALSE(engine.smart().isPermitted());
    engine.sdk.engine.context.getPreferenceKeys()->smartContactsPermitted.set(true);
    EXPECT_TRUE(engine.smart().isPermitted());

    // Each completion made below captures a copy, so the count returns to 1 only when all of them
    // have been destroyed.
    auto held = std::make_shared<int>(0);
    int called = 0;
    // Builds a fresh completion for each request, so no attempt depends on a callback that an
    // earlier one has consumed.
    const auto completion = [&] {
        return Softphone::InvitationRequest::Completion(
            [held, &called](const qor::string&, const qor::json::array&) { ++called; });
    };
    const qor::array<qor::string> friends = {qor::string("ann@example.com")};
    EXPECT_EQ(engine.smart().inviteFriends(friends, "Join", completion()).get(), nullptr) << "no token";
    EXPECT_EQ(engine.smart().inviteFriends({}, "Join", completion()).get(), nullptr) << "no invitee";
    EXPECT_EQ(engine.smart().inviteFriends(friends, "Join", {}).get(), nullptr) << "no callback";
    // A refused invitation is reported by the null result alone; the callback is dropped without
    // being run.
    EXPECT_EQ(called, 0);
    EXPECT_EQ(held.use_count(), 1) << "every callback destroyed";
}
} // namespace
