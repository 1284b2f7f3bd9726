#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys_TestSettings.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using NumberRewriting::PersistentRewriter;
using PreferenceKeys::test::pathOf;

const char* const oneRule = "<rewriting><rule><conditions><condition type=\"equals\" param=\"911\"/></conditions>"
                            "<actions><action type=\"replace\" param=\"112\"/></actions></rule></rewriting>";

struct RuleFiles
{
    qor::test::temp_folder folder;

    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(folder.path(name)) << content;
    }
    PersistentRewriter make() const
    {
        return PersistentRewriter(pathOf(folder.root()) / u"rewriting.xml",
                                  pathOf(folder.root()) / u"rewritingDefaults.xml");
    }
};

TEST(PersistentRewriter, TheDefaultsStandInOnlyForADamagedRuleFile)
{
    const struct
    {
        const char* name;
        const char* rules;
        const char* defaults;
        int32_t count;
    } cases[] = {
        {"neither file", nullptr, nullptr, 0},
        {"no rule file", nullptr, oneRule, 0},
        {"a rule file", oneRule, "<rewriting/>", 1},
        {"a damaged rule file", "<rewriting><rule>", oneRule, 1},
        {"both damaged", "<rewriting><rule>", "not xml <", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleFiles files;
        if (c.rules)
            files.write("rewriting.xml", c.rules);
        if (c.defaults)
            files.write("rewritingDefaults.xml", c.defaults);
        PersistentRewriter rewriter = files.make();
        EXPECT_FALSE(rewriter.isLoaded());
        rewriter.reload();
        EXPECT_TRUE(rewriter.isLoaded());
        EXPECT_EQ(rewriter.rules().size(), c.count);
        // A damaged rule file stays until the next write.
        if (c.rules) {
            EXPECT_EQ(qor::test::read_file(files.folder / "rewriting.xml"), c.rules);
        }
    }
}

TEST(PersistentRewriter, PersistWritesTheRulesInMemory)
{
    RuleFiles files;
    files.write("rewriting.xml", oneRule);
    PersistentRewriter rewriter = files.make();
    rewriter.reload();
    rewriter.load(qor::xml::tree());
    ASSERT_TRUE(rewriter.persist());
    EXPECT_EQ(qor::test::read_file(files.folder / "rewriting.xml"), "<rewriting/>");
    EXPECT_EQ(rewriter.getDocument().children.size(), 0);
}
} // namespace
