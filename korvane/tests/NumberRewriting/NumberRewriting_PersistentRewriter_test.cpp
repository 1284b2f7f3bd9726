/*
 * Checks how a PersistentRewriter loads its rules from a rule file or a defaults file and writes
 * them back, against real files in a temporary folder. Each scenario puts file contents in place,
 * builds a rewriter over the two paths, calls reload before anything else, and then compares the
 * return values, the rules in memory and the bytes on disk. Refused writes run in a child process,
 * so the lowered rights and limits never reach the test process.
 */
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys_TestSettings.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
using NumberRewriting::PersistentRewriter;
using PreferenceKeys::test::pathOf;

// Spelled exactly as the rewriter writes it, attribute order and spacing included, so a persisted
// file can be compared with it byte for byte.
const char* const oneRule = "<rewriting><rule><conditions><condition type=\"equals\" param=\"911\"/></conditions>"
                            "<actions><action type=\"replace\" param=\"112\"/></actions></rule></rewriting>";

// Declared before the rewriter in each test, so the folder outlives the rewriter that holds paths
// into it.
struct RuleFiles
{
    qor::test::temp_folder folder;

    void write(const std::string& name, const std::string& content) const
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so a
        // reload that follows sees the whole content.
        std::ofstream(folder.path(name)) << content;
    }
    // Reads nothing yet; the rules come with reload. A second call over the same folder acts as
    // the next start of the program.
    PersistentRewriter make() const
    {
        return PersistentRewriter(pathOf(folder.root()) / u"rewriting.xml",
                                  pathOf(folder.root()) / u"rewritingDefaults.xml");
    }
};

TEST(PersistentRewriter, TheDefaultsStandInOnlyForADamagedRuleFile)
{
    // A null pointer means the file is not created, which differs from a damaged one: with no rule
    // file the valid defaults still give 0 rules, while "<rewriting><rule>" lets them give 1. In
    // "a rule file" the defaults are valid but empty, so the count of 1 can only come from the
    // rule file.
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
        // Holds even when both files are damaged: loaded means that a load was tried, not that it
        // found rules.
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
    // Empties the rules in memory while the file still holds one, so the "<rewriting/>" below
    // shows that persist takes its content from memory.
    rewriter.load(qor::xml::tree());
    ASSERT_TRUE(rewriter.persist());
    EXPECT_EQ(qor::test::read_file(files.folder / "rewriting.xml"), "<rewriting/>");
    EXPECT_EQ(rewriter.getDocument().children.size(), 0);
}
TEST(PersistentRewriter, WithoutAnyFileItStartsEmptyAndPersistsAnEmptyPlan)
{
    RuleFiles files;
    PersistentRewriter rewriter = files.make();
    // A missing rule file counts as a successful load, whereas a damaged one makes reload answer
    // false.
    EXPECT_TRUE(rewriter.reload());
    EXPECT_TRUE(rewriter.isLoaded());
    EXPECT_TRUE(rewriter.rules().empty());
    EXPECT_FALSE(std::filesystem::exists(files.folder / "rewriting.xml")) << "a load writes nothing";
    ASSERT_TRUE(rewriter.persist());
    EXPECT_EQ(files.folder.read("rewriting.xml"), "<rewriting/>");
}

// The names in the folder that start with the rule file's keep-aside prefix, with a unix time after it.
std::vector<std::string> keptAside(const RuleFiles& files)
{
    std::vector<std::string> out;
    const std::string prefix = "rewriting.xml.corrupt-";
    for (const auto& entry : std::filesystem::directory_iterator(files.folder.root())) {
        const std::string name = entry.path().filename().string();
        // The size check is needed because a search starting at the end of the name finds nothing
        // and would accept a bare prefix. "rewriting.xml.corrupt-123" is taken,
        // "rewriting.xml.corrupt-12a" is not.
        if (name.starts_with(prefix) && name.size() > prefix.size() &&
            name.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            out.push_back(name);
    }
    return out;
}

TEST(PersistentRewriter, ADamagedRuleFileStaysUntilTheNextWriteKeepsItAside)
{
    const std::string damaged = "not xml <";
    const struct
    {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so both ways of writing
        // share one table.
        bool (*write)(PersistentRewriter&);
        const char* written;
    } writers[] = {
        {"persist", [](PersistentRewriter& r) { return r.persist(); },
         "<rewriting><rule><conditions><condition type=\"equals\" param=\"911\"/></conditions><actions><action "
         "type=\"replace\" param=\"112\"/></actions></rule></rewriting>"},
        {"replaceRules", [](PersistentRewriter& r) { return r.replaceRules(qor::xml::tree()); }, "<rewriting/>"},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        RuleFiles files;
        files.write("rewriting.xml", damaged);
        files.write("rewritingDefaults.xml", oneRule);
        PersistentRewriter rewriter = files.make();
        // False reports the damage even though the defaults' rule is now in use.
        EXPECT_FALSE(rewriter.reload());
        EXPECT_TRUE(rewriter.isLoaded());
        ASSERT_EQ(rewriter.rules().size(), 1) << "the defaults stand in";
        EXPECT_EQ(qor::test::read_file(files.folder / "rewriting.xml"), damaged);
        EXPECT_TRUE(keptAside(files).empty());

        ASSERT_TRUE(writer.write(rewriter));
        EXPECT_EQ(files.folder.read("rewriting.xml"), writer.written);
        const std::vector<std::string> aside = keptAside(files);
        // Must stop the test on failure, since aside[0] is read next.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(files.folder.read(aside[0]), damaged);
        EXPECT_EQ(files.folder.read("rewritingDefaults.xml"), oneRule) << "the installation's file is only read";
    }
}

TEST(PersistentRewriter, ReplaceRulesWritesWhatItReads)
{
    RuleFiles files;
    PersistentRewriter rewriter = files.make();
    rewriter.reload();
    qor::xml::tree element;
    // Differs from the written form on purpose: another root name, no conditions and no param. The
    // result gains the "rewriting" root, an empty conditions element and param="1", and keeps the
    // unknown note attribute.
    ASSERT_TRUE(element.parse("<provisioned><rule><actions><action type=\"dialOut\" note=\"n\"/></actions></rule>"
                              "</provisioned>"));
    ASSERT_TRUE(rewriter.replaceRules(element));
    const std::string written = "<rewriting><rule><conditions/><actions><action type=\"dialOut\" note=\"n\" "
                                "param=\"1\"/></actions></rule></rewriting>";
    EXPECT_EQ(files.folder.read("rewriting.xml"), written);
    const qor::string document = rewriter.getDocument().to_string(true);
    EXPECT_EQ(std::string(document.data(), size_t(document.size())), written) << "the document is the file";

    // What was written is what the next start reads.
    PersistentRewriter next = files.make();
    EXPECT_TRUE(next.reload());
    ASSERT_EQ(next.rules().size(), 1);
    // Starts false, so the final check passes only if the call sets it.
    bool value = false;
    EXPECT_TRUE(next.shouldDialOut("1", NumberRewriting::EmptyContext(), value));
    EXPECT_TRUE(value);
}

TEST(PersistentRewriter, ARefusedWriteAnswersFalseAndKeepsTheRulesInMemory)
{
    enum class Refusal
    {
        readOnlyFolder,
        fullDisk,
    };
    for (const Refusal refusal : {Refusal::readOnlyFolder, Refusal::fullDisk}) {
        SCOPED_TRACE(refusal == Refusal::fullDisk ? "full disk" : "read-only folder");
        RuleFiles files;
        // Holds no rules, so the counts of 1 and 2 in the child come from memory alone.
        files.write("rewriting.xml", "<rewriting/>");
        qor::xml::tree element;
        ASSERT_TRUE(element.parse(oneRule));
        // Both writers, each failing in a child: a bit for each outcome that held.
        const auto run = [&] {
            // Root ignores the folder's mode, so its rights must go before the write is tried.
            if (refusal == Refusal::readOnlyFolder && !qor::test::drop_to_unprivileged_user())
                return qor::test::skip_status;
            PersistentRewriter rewriter = files.make();
            // The child hands back only a status, so each outcome gets its own bit: 1 + 2 + 4 + 8
            // + 16 = 31. A status of 29, for example, means that replaceRules did not answer
            // false.
            int held = rewriter.reload() ? 1 : 0;
            held |= !rewriter.replaceRules(element) ? 2 : 0;
            held |= rewriter.rules().size() == 1 ? 4 : 0;
            rewriter.appendRule();
            held |= !rewriter.persist() ? 8 : 0;
            held |= rewriter.rules().size() == 2 ? 16 : 0;
            return held;
        };
        int status = 0;
        if (refusal == Refusal::fullDisk) {
            // With a limit of 0 bytes no file can grow, while reading still works.
            status = qor::test::in_child_with_file_size_limit(0, run);
        } else {
            // Without write permission on the folder no file can be created, renamed or removed in
            // it. The mode is restored before any check that can leave the test, so the folder can
            // be cleaned up.
            ASSERT_EQ(::chmod(files.folder.root().c_str(), 0555), 0);
            status = qor::test::in_child(run);
            ::chmod(files.folder.root().c_str(), 0700);
        }
        if (status == qor::test::skip_status)
            GTEST_SKIP() << "cannot limit the file size or drop root's rights here";
        EXPECT_EQ(status, 31);
        EXPECT_EQ(files.folder.read("rewriting.xml"), "<rewriting/>") << "the file stays as it was";
    }
}
} // namespace
