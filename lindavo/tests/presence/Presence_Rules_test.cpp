/*
 * Checks how authorization rule documents become watcher decisions, and that the XML the model
 * builds is well-formed with its prefixes bound to the right namespaces. String builders compose a
 * ruleset, the fixture sets it as the rules of account acc, and state() and take() show the
 * resulting decision and events. An earlier decision affects what the next document does, so the
 * order of documents within a test matters. Building documents is tested apart from that, on trees
 * filled through static Presence functions and with the external tools xmllint and lxml.
 */
#include "Presence_TestModel.h"
#include "qor_test_folder.h"
#include "qor_test_tool.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
using PresenceTest::Events;
using PresenceTest::sample;
using PresenceTest::text;
using Watcher = Presence::Watcher;
using tree = qor::xml::tree;

// The id is fixed to r, so rules combined in one ruleset share it and the decisions rest on
// handling and identity alone. identity goes in as XML, not as text.
std::string rule(const std::string& handling, const std::string& identity)
{
    return "<rule id='r'><conditions><identity>" + identity + "</identity></conditions><actions><pr:sub-handling>" +
           handling + "</pr:sub-handling></actions></rule>";
}

std::string one(const std::string& id)
{
    return "<one id='" + id + "'/>";
}

// The rule covers everybody but id, and the model reads the exception as a decision about id,
// opposite to the handling.
std::string manyExcept(const std::string& id)
{
    return "<many><except id='" + id + "'/></many>";
}

// Common-policy is the default namespace here, so these elements come without the cp prefix that
// the model's own trees carry.
std::string ruleset(const std::string& rules)
{
    return "<ruleset xmlns='urn:ietf:params:xml:ns:common-policy' xmlns:pr='urn:ietf:params:xml:ns:pres-rules'>" +
           rules + "</ruleset>";
}

class PresenceRules : public PresenceTest::Model
{
protected:
    void setRules(const std::string& document) { setBody("acc", "application/auth-policy+xml", document); }
};

TEST_F(PresenceRules, RulesDecideNamedIdentitiesAndAllowingWins)
{
    struct Case
    {
        std::string rules;
        const char* watcher;
        const char* expected;
    };
    // With two rules on one identity allow wins in either order. An exception gets the opposite of
    // its rule: allow for everybody but sip:b@x blocks b, polite-block for everybody but sip:c@x
    // allows c. The remaining "none" rows decide nothing: confirm, Allow with a capital, many
    // without an exception, an empty id even when asked for by an empty watcher, and a rule
    // without actions.
    const Case cases[] = {
        {rule("allow", one("sip:a@x")) + rule("block", one("sip:a@x")), "sip:a@x", "Allowed"},
        {rule("block", one("sip:a@x")) + rule("allow", one("sip:a@x")), "sip:a@x", "Allowed"},
        {rule("allow", manyExcept("sip:b@x")), "sip:b@x", "Blocked"},
        {rule("polite-block", manyExcept("sip:c@x")), "sip:c@x", "Allowed"},
        {rule("polite-block", one("sip:c@x")), "sip:c@x", "Blocked"},
        {rule("confirm", one("sip:d@x")), "sip:d@x", "none"},
        {rule("Allow", one("sip:d@x")), "sip:d@x", "none"},
        {rule("allow", "<many/>"), "sip:d@x", "none"},
        {rule("allow", one("")), "", "none"},
        {"<rule id='r'><conditions><identity>" + one("sip:e@x") + "</identity></conditions></rule>", "sip:e@x", "none"},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh model, since a decision left by the row before could turn the
        // expected state into Pending. The recorder has to be attached again because it was bound
        // to the replaced object.
        presence = std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("p")), dispatcher);
        recorder.attach(presence.get());
        take();
        setRules(ruleset(c.rules));
        EXPECT_EQ(state(c.watcher), c.expected) << c.rules;
        // Making a std::string of expected lets == compare text and not pointers. A row that
        // decides nothing must also stay silent.
        EXPECT_EQ(take(), std::string(c.expected) == "none" ? Events() : Events{"watchers: acc"}) << c.rules;
    }
}

TEST_F(PresenceRules, SubHandlingTextsCompareExactly)
{
    // The parser trims element text, so the padded form comes as a tree.
    for (const char* handling : {" allow", "allow ", "ALLOW"}) {
        qor::auto_ptr<tree> document(new tree(PresenceTest::parsed(ruleset(rule("allow", one("sip:d@x"))))));
        // Normalizing has to come before the lookups below, which use the cp and pr names. Looking
        // up a missing child appends it, so on the tree as parsed they would build a second, empty
        // branch and leave the parsed text allow in place.
        Presence::normalizePresenceRules(*document);
        (*document)["cp:rule"]["cp:actions"]["pr:sub-handling"].text = qor::stable_string::intern(handling);
        presence->setDocument(qor::string("acc"), PresenceTest::contentType("application/auth-policy+xml"),
                              std::move(document));
        EXPECT_EQ(state("sip:d@x"), "none") << handling;
    }
    // Checked once after the loop, so it covers all three texts.
    EXPECT_TRUE(take().empty());
}

TEST_F(PresenceRules, AnOpposingDecisionGoesBackToPendingFirst)
{
    presence->decideWatcher(qor::string("acc"), qor::string("sip:a@x"), Watcher::Revoked);
    // An allow rule replaces the revocation directly, with no Pending in between.
    setRules(ruleset(rule("allow", one("sip:a@x"))));
    EXPECT_EQ(state("sip:a@x"), "Allowed");
    take();
    const std::string blocking = ruleset(rule("block", one("sip:a@x")));
    // One application moves the watcher one step: Allowed to Pending at the first, Pending to
    // Blocked at the second. The third finds nothing to change and sends nothing, so repeating the
    // same document is what completes the change.
    setRules(blocking);
    EXPECT_EQ(state("sip:a@x"), "Pending");
    EXPECT_EQ(take(), (Events{"watchers: acc"}));
    setRules(blocking);
    EXPECT_EQ(state("sip:a@x"), "Blocked");
    EXPECT_EQ(take(), (Events{"watchers: acc"}));
    setRules(blocking);
    EXPECT_TRUE(take().empty());
    // The rules give the watcher no name, so its uri serves as the display name.
    EXPECT_EQ(text(Presence::findWatcher(presence->watchers(qor::string("acc")), "sip:a@x")->displayName), "sip:a@x");
}

TEST_F(PresenceRules, OtherRootsAreDroppedAndTheRulesStay)
{
    setRules(ruleset(rule("allow", one("sip:a@x"))));
    setRules("<ruleset xmlns='urn:example:other'><rule/></ruleset>");
    // An empty body is dropped like the foreign root above; neither may clear the record made by
    // the first document.
    setRules("");
    const Presence::WatcherMap& records = presence->watchers(qor::string("acc"));
    EXPECT_EQ(records.size(), 1);
    EXPECT_EQ(state("sip:a@x"), "Allowed");
}

TEST_F(PresenceRules, StandardRuleSetsReadToTheirDecisions)
{
    setRules(sample("rfc4745-ruleset.xml"));
    EXPECT_TRUE(presence->watchers(qor::string("acc")).empty());
    setRules(sample("rfc5025-pres-rules.xml"));
    EXPECT_EQ(state("sip:user@example.com"), "Allowed");
    // 30 is the value for allow; polite-block gives 20 in the test below.
    EXPECT_EQ(int32_t(presence->authorization(qor::string("acc"), "sip:user@example.com").sub_handling), 30);
}

TEST_F(PresenceRules, BuiltRulesTakeFreeIdsAndLookupsAppendWhatIsMissing)
{
    tree rules(qor::stable_string::intern("ruleset"));
    Presence::makeRuleset(rules);
    EXPECT_EQ(text(qor::string(rules.name)), "cp:ruleset");
    Presence::ruleWithId(rules, "tessaron_allow_rule_1");
    Presence::ruleWithId(rules, "TESSARON_ALLOW_RULE_2");
    // Suffix 1 is taken, and so is 2 although its rule is spelled in capitals: the search for a
    // free id ignores case and arrives at 3.
    const tree& allow = Presence::makeAllowRule(rules);
    EXPECT_EQ(text(qor::string(allow.attributes.get("id").value)), "tessaron_allow_rule_3");
    EXPECT_EQ(text(allow.to_string(true)), "<cp:rule id=\"tessaron_allow_rule_3\"><cp:conditions/><cp:actions>"
                                           "<pr:sub-handling>allow</pr:sub-handling></cp:actions><cp:transformations>"
                                           "<pr:provide-all-attributes/></cp:transformations></cp:rule>");
    const tree& block = Presence::makeBlockRule(rules);
    EXPECT_EQ(text(block.to_string(true)), "<cp:rule id=\"tessaron_block_rule_1\"><cp:conditions/><cp:actions>"
                                           "<pr:sub-handling>polite-block</pr:sub-handling></cp:actions>"
                                           "<cp:transformations/></cp:rule>");
    EXPECT_EQ(rules.children.size(), 4);
    // ruleWithId compares exactly: the same spelling finds the rule and the count stays 4, while a
    // capital T appends a fifth. ruleIdIsFree ignores case, so the block rule's id counts as taken
    // in capitals too.
    Presence::ruleWithId(rules, "tessaron_allow_rule_3");
    EXPECT_EQ(rules.children.size(), 4);
    Presence::ruleWithId(rules, "Tessaron_allow_rule_3");
    EXPECT_EQ(rules.children.size(), 5);
    EXPECT_FALSE(Presence::ruleIdIsFree(rules, "TESSARON_BLOCK_RULE_1"));

    tree& conditions = rules.children[0]["cp:conditions"];
    // The lookup appends the list element to the conditions. ocpEntry does not add an anchor
    // twice, so a, a and b leave two children.
    tree& listRef = conditions["ocp:external-list"];
    Presence::ocpEntry(listRef, "http://xcap/a");
    Presence::ocpEntry(listRef, "http://xcap/a");
    Presence::ocpEntry(listRef, "http://xcap/b");
    EXPECT_EQ(listRef.children.size(), 2);
    // Starts off the expected result, so that 20 can come from the call alone.
    int32_t value = -1;
    EXPECT_TRUE(
        Presence::parseSubHandling(tree(qor::stable_string(), qor::stable_string::intern("polite-block")), value));
    EXPECT_EQ(value, 20);
    EXPECT_FALSE(Presence::parseSubHandling(tree(), value));
    // Both lookups have to cope with absent elements and give something whose name can still be
    // read. The temporary tree lives until the end of the full expression, long enough for this.
    EXPECT_TRUE(Presence::identityOf(Presence::conditionsOf(tree())).name.empty());
}

// What xmllint says of the file, and whether lxml finds every element in the namespace of its prefix.
void expectWellFormedAndNamespaced(const std::string& xml, const std::map<std::string, std::string>& namespaces)
{
    qor::test::temp_folder folder;
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(folder.valid());
    folder.write("document.xml", xml);
    const std::string file = folder.path("document.xml");
    QOR_RUN_TOOL(lint, (std::vector<std::string>{"xmllint", "--noout", file}), folder);
    EXPECT_EQ(lint.exit_code, 0) << xml;
    // A complaint can leave the exit code at 0, so the error text has to be empty as well.
    EXPECT_EQ(lint.errors, "") << xml;
    std::string table;
    // Writes the rows of a Python dict, such as 'cp': 'urn:ietf:params:xml:ns:common-policy',
    // where the comma after the last row is allowed. The empty key stands for elements without a
    // prefix.
    for (const auto& [prefix, uri] : namespaces)
        table += "'" + prefix + "': '" + uri + "', ";
    // lxml reports a missing prefix as None, hence the fallback to the empty key. The check runs
    // from the elements to the table: an unknown prefix or a wrong namespace ends the script with
    // a message and a nonzero code, but a row whose prefix does not occur goes unnoticed. The
    // caller therefore has to get each namespace into the document.
    folder.write("check.py", "import sys\nfrom lxml import etree\nwanted = {" + table +
                                 "}\nfor e in etree.parse(sys.argv[1]).iter():\n"
                                 "    uri = wanted.get(e.prefix or '')\n"
                                 "    if uri is None or e.tag != '{%s}%s' % (uri, etree.QName(e).localname):\n"
                                 "        sys.exit('%s in %s' % (e.tag, e.prefix))\n");
    // The system interpreter, whose lxml the package installs.
    QOR_RUN_TOOL(check, (std::vector<std::string>{qor::test::python, folder.path("check.py"), file}), folder);
    EXPECT_EQ(check.exit_code, 0) << xml << check.errors;
}

TEST_F(PresenceRules, DocumentsTheModelBuildsAreWellFormedAndNamespaced)
{
    setBody("acc", "application/resource-lists+xml", sample("rfc4826-resource-lists.xml"));
    // Adds a list with a uri and a display name with an ampersand, which parsing unescapes and
    // writing has to escape again.
    setBody("other", "application/resource-lists+xml",
            "<resource-lists xmlns='urn:ietf:params:xml:ns:resource-lists'><list name='a' uri='sip:rls@x'>"
            "<entry uri='sip:bob@x'><display-name>Bob &amp; Co</display-name></entry></list></resource-lists>");
    expectWellFormedAndNamespaced(text(presence->lists().to_pretty_string(2, 0, true)),
                                  {{"", "urn:ietf:params:xml:ns:resource-lists"}});

    tree rules;
    Presence::makeRuleset(rules);
    tree& allow = Presence::makeAllowRule(rules);
    allow["cp:conditions"]["cp:identity"].children.add(qor::stable_string::intern("cp:one")).attributes["id"] =
        qor::array_const_ref<char>("sip:a@x");
    // The external list is what brings the ocp prefix into the document; without it that row of
    // the table would go unchecked.
    Presence::ocpEntry(Presence::makeBlockRule(rules)["cp:conditions"]["ocp:external-list"], "http://xcap/x");
    expectWellFormedAndNamespaced(text(rules.to_pretty_string(2, 0, true)),
                                  {{"cp", "urn:ietf:params:xml:ns:common-policy"},
                                   {"pr", "urn:ietf:params:xml:ns:pres-rules"},
                                   {"ocp", "urn:oma:xml:xdm:common-policy"}});

    // The own presence as the publisher writes it, with every part the model fills.
    presence->setMyServiceStatus(qor::string("acc"), 0, qor::string("sip:me@x;transport=tls"));
    presence->setMyServiceStatus(qor::string("other"), 1, qor::string("sip:me@y"));
    const int32_t busy[] = {int32_t(qor::pidf::activity::busy)};
    presence->setMyActivities(busy);
    // The note holds raw markup characters, so xmllint would refuse the document if writing did
    // not escape them.
    presence->setMyNote("In a meeting & <back> soon");
    tree own;
    presence->myPresence().write(own, "sip:me@x", {qor::pidf::sub_handling::allow, true, true, true, true, true});
    expectWellFormedAndNamespaced(text(own.to_pretty_string(2, 0, true)),
                                  {{"pidf", "urn:ietf:params:xml:ns:pidf"},
                                   {"dm", "urn:ietf:params:xml:ns:pidf:data-model"},
                                   {"rpid", "urn:ietf:params:xml:ns:pidf:rpid"},
                                   {"caps", "urn:ietf:params:xml:ns:pidf:caps"},
                                   {"cipid", "urn:ietf:params:xml:ns:pidf:cipid"},
                                   {"op", "urn:oma:xml:prs:pidf:oma-pres"}});

    tree services;
    Presence::makeRlsServices(services);
    // The service is added to the tree first and then filled in place, so that its package ends up
    // in the document written below.
    tree& service = services.children.add();
    Presence::makeService(service, "sip:buddies@x");
    Presence::makePackage(service["packages"].children.add(), "presence");
    expectWellFormedAndNamespaced(text(services.to_pretty_string(2, 0, true)),
                                  {{"", "urn:ietf:params:xml:ns:rls-services"}});
}
} // namespace
