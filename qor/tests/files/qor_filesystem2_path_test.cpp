/*
 * Runs table-driven checks on path parsing, rendering, validity, root comparison, extension
 * editing and name rules. A row pairs an input with its expected result, and a loop builds the
 * path, calls the method and reports a failure under a label taken from the input. Small helpers
 * turn library strings into standard ones so that results compare directly. The tests share no
 * state, so a row can be added to one table without touching the others.
 */
#include "files/qor_filesystem2_path.h"

#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::wstring;
using qor::filesystem2::path;
using root_kind = qor::filesystem2::path::root_kind;

// Copies by pointer and length, so empty components survive and a//b compares as three entries.
std::vector<std::u16string> components_of(const path& p)
{
    std::vector<std::u16string> out;
    for (const wstring& c : p.components)
        out.emplace_back(c.data(), size_t(c.size()));
    return out;
}

// The count n applies to components after the root: C:\a\b with 0 still gives C:/, a count past
// the end renders everything, and -1 on a rootless path gives empty text.
std::u16string wide_text(const path& p, int32_t n)
{
    wstring out;
    p.format_wide(out, n);
    return std::u16string(out.data(), size_t(out.size()));
}

std::string utf8_text(const path& p, int32_t n)
{
    string out;
    p.format_utf8(out, n);
    return std::string(out.data(), size_t(out.size()));
}

// Yields empty text for drive and server roots, which have no native form here.
std::string native_text(const path& p)
{
    const string out = p.to_native();
    return std::string(out.data(), size_t(out.size()));
}

TEST(FilesystemPath, ParsesTheFourRootFormsAndSplitsAtEitherSeparator)
{
    // A colon makes a drive only at the end of the text or before a separator, so C:name stays one
    // component. Two separators need a server name after them: with three, the first becomes the
    // root and the other two each close an empty component. One trailing separator adds no
    // component.
    const struct
    {
        std::u16string text;
        root_kind root;
        // Holds the drive letter without its colon, or the server name without separators, in the
        // case it was written; other roots leave it empty.
        std::u16string root_name;
        std::vector<std::u16string> components;
    } cases[] = {
        {u"C:", root_kind::drive, u"C", {}},
        {u"C:\\", root_kind::drive, u"C", {}},
        {u"c:/", root_kind::drive, u"c", {}},
        {u"C:\\a\\b\\", root_kind::drive, u"C", {u"a", u"b"}},
        {u"C:name", root_kind::none, u"", {u"C:name"}},
        {u"\\\\server\\share\\folder", root_kind::server, u"server", {u"share", u"folder"}},
        {u"\\\\server", root_kind::server, u"server", {}},
        {u"//server/", root_kind::server, u"server", {}},
        {u"\\a", root_kind::separator, u"", {u"a"}},
        {u"/", root_kind::separator, u"", {}},
        {u"/home/user/file.txt", root_kind::separator, u"", {u"home", u"user", u"file.txt"}},
        {u"\\\\\\a", root_kind::separator, u"", {u"", u"", u"a"}},
        {u"a//b", root_kind::none, u"", {u"a", u"", u"b"}},
        {u"a/b", root_kind::none, u"", {u"a", u"b"}},
        {u"a\\b", root_kind::none, u"", {u"a", u"b"}},
        {u"a/", root_kind::none, u"", {u"a"}},
        {u"a", root_kind::none, u"", {u"a"}},
        {u"./..", root_kind::none, u"", {u".", u".."}},
        {u"", root_kind::none, u"", {}},
    };
    for (const auto& c : cases) {
        path p;
        // Parsing replaces whatever the path held before.
        p.parse(u"\\\\old\\x\\y\\z");
        // Parsing reports success for each row, even empty text or repeated separators; rejecting
        // bad names is left to is_valid.
        EXPECT_TRUE(p.parse(array_const_ref<char16_t>(c.text.data(), int32_t(c.text.size()))));
        const std::string label(c.text.begin(), c.text.end());
        EXPECT_EQ(p.root, c.root) << label;
        EXPECT_EQ(p.root_name, array_const_ref<char16_t>(c.root_name.data(), int32_t(c.root_name.size()))) << label;
        EXPECT_EQ(components_of(p), c.components) << label;
    }
    // Emptiness looks at the root too: "/" has no components but is not empty.
    EXPECT_TRUE(path(u"").empty());
    EXPECT_FALSE(path(u"/").empty());
}

TEST(FilesystemPath, RendersInPosixFormAndOnlyNativeRootsReachTheSystem)
{
    const struct
    {
        std::u16string text;
        int32_t n;
        std::u16string rendered;
        // Empty text doubles as the mark for "no native form", which the has_native_form check
        // below relies on.
        std::string native;
    } cases[] = {
        {u"C:\\a\\b", 2, u"C:/a/b", ""},
        {u"C:\\a\\b", 0, u"C:/", ""},
        {u"\\\\server\\share\\x", 9, u"//server/share/x", ""},
        {u"\\home\\user", 2, u"/home/user", "/home/user"},
        {u"/home/user", 1, u"/home", "/home/user"},
        {u"/", 0, u"/", "/"},
        {u"a", 1, u"a", "a"},
        {u"a/b/c", -1, u"", "a/b/c"},
        {u"a//b", 3, u"a//b", "a//b"},
    };
    for (const auto& c : cases) {
        const path p(array_const_ref<char16_t>(c.text.data(), int32_t(c.text.size())));
        const std::string label(c.text.begin(), c.text.end());
        EXPECT_EQ(wide_text(p, c.n), c.rendered) << label;
        // Copying char16_t to char one by one matches UTF-8 only while the rendered column stays
        // ASCII.
        EXPECT_EQ(utf8_text(p, c.n), std::string(c.rendered.begin(), c.rendered.end())) << label;
        EXPECT_EQ(native_text(p), c.native) << label;
        EXPECT_EQ(p.has_native_form(), !c.native.empty()) << label;
    }

    // Components become UTF-8; a lone surrogate becomes U+FFFD.
    path p(u"/caf\u00E9");
    // Pushing straight into components bypasses parsing, which puts an unpaired surrogate in front
    // of the converter.
    p.components.push_back(wstring(u"x\xD800"));
    EXPECT_EQ(native_text(p), "/caf\xC3\xA9/x\xEF\xBF\xBD");
    path back;
    // The byte FF can never occur in UTF-8, so decoding must replace it and still succeed with the
    // rest.
    back.parse_utf8("/caf\xC3\xA9/\xFF");
    EXPECT_EQ(components_of(back), (std::vector<std::u16string>{u"caf\u00E9", u"\uFFFD"}));

    // The piece is added after the text already there, and the result includes both.
    string piece("/x/");
    EXPECT_EQ(path::append_piece(piece, u"\u00FC"), "/x/\xC3\xBC");
}

TEST(FilesystemPath, ValidityRules)
{
    // Under a root, ".." may not climb above it: C:\a\..\.. goes to depth 1, 0, then -1 and fails,
    // while a rootless a/../../b may climb. Empty components fail even though parsing keeps them.
    // Server names follow their own rules, so host* passes as a server but b* fails as a
    // component.
    const struct
    {
        std::u16string text;
        bool valid;
    } cases[] = {
        {u"", false},
        {u"a", true},
        {u"/", true},
        {u"C:\\", true},
        {u"C:\\..\\x", false},
        {u"C:\\a\\..\\b", true},
        {u"C:\\a\\..\\..", false},
        {u"C:\\a\\.\\b", true},
        {u"C:\\a\\\\b", false},
        {u"/home/../etc", true},
        {u"/a/../..", false},
        {u"/../a", false},
        {u"../a", true},
        {u"a/../../b", true},
        {u"/a/b:c", false},
        {u"/a/b*", false},
        {u"/a /b", false},
        {u"1:\\x", false},
        {u"\u00FC:\\x", true},
        {u"\\\\server\\share", true},
        {u"\\\\serv+er\\share", false},
        {u"\\\\host*\\share", true},
        {u"\\\\ server\\share", false},
    };
    for (const auto& c : cases) {
        const path p(array_const_ref<char16_t>(c.text.data(), int32_t(c.text.size())));
        EXPECT_EQ(p.is_valid(), c.valid) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(FilesystemPath, SameRootAndServerRoots)
{
    // Drive letters and server names compare without regard to case. A server root must also have
    // a valid name, so the bad+name path does not match even itself. Two rootless paths count as
    // having the same root.
    const struct
    {
        std::u16string a;
        std::u16string b;
        bool same;
    } cases[] = {
        {u"c:\\x", u"C:\\y", true},
        {u"c:\\x", u"d:\\x", false},
        {u"\\\\Server\\a", u"\\\\sERVER\\b", true},
        {u"\\\\one\\a", u"\\\\two\\a", false},
        {u"\\\\bad+name\\a", u"\\\\bad+name\\a", false},
        {u"\\x", u"/y", true},
        {u"\\x", u"C:\\x", false},
        {u"a", u"b", true},
        {u"a", u"/a", false},
    };
    for (const auto& c : cases) {
        const path a(array_const_ref<char16_t>(c.a.data(), int32_t(c.a.size())));
        const path b(array_const_ref<char16_t>(c.b.data(), int32_t(c.b.size())));
        EXPECT_EQ(a.has_same_root(b), c.same)
            << std::string(c.a.begin(), c.a.end()) << " " << std::string(c.b.begin(), c.b.end());
    }
    EXPECT_TRUE(path(u"\\\\server\\share").has_unc_root());
    // A server root alone is not enough; the colon makes the name invalid.
    EXPECT_FALSE(path(u"\\\\ser:ver\\share").has_unc_root());
    EXPECT_FALSE(path(u"C:\\share").has_unc_root());
}

TEST(FilesystemPath, ExtensionPositionAndReplacement)
{
    // The position is the index of the last dot, or the length when there is no extension:
    // a.tar.gz gives 5 and abc gives 3. The names "." and ".." count as having none, while
    // .profile is all extension and gives 0.
    const struct
    {
        std::u16string name;
        int32_t position;
    } positions[] = {
        {u"a.tar.gz", 5}, {u".profile", 0}, {u"..", 2}, {u".", 1}, {u"abc", 3}, {u"", 0}, {u"a.", 1},
    };
    for (const auto& c : positions)
        EXPECT_EQ(path::extension_position(array_const_ref<char16_t>(c.name.data(), int32_t(c.name.size()))),
                  c.position)
            << std::string(c.name.begin(), c.name.end());

    // The name is cut at the extension position, then a dot is added unless the new extension
    // brings one. An empty extension therefore still leaves "a.", and .profile with bak loses
    // everything and becomes .bak.
    const struct
    {
        std::u16string name;
        std::u16string extension;
        std::u16string result;
    } replacements[] = {
        {u"a.txt", u".log", u"a.log"},
        {u"a", u".log", u"a.log"},
        {u"a.txt", u"log", u"a.log"},
        {u"a", u"log", u"a.log"},
        {u"a.txt", u"", u"a."},
        {u"a", u"", u"a."},
        {u"a.tar.gz", u".zip", u"a.tar.zip"},
        {u".profile", u"bak", u".bak"},
    };
    for (const auto& c : replacements) {
        wstring name(array_const_ref<char16_t>(c.name.data(), int32_t(c.name.size())));
        wstring& result =
            path::replace_extension(name, array_const_ref<char16_t>(c.extension.data(), int32_t(c.extension.size())));
        // The edit happens in place and the same object is returned, so callers may chain on it.
        EXPECT_EQ(&result, &name);
        EXPECT_EQ(name, array_const_ref<char16_t>(c.result.data(), int32_t(c.result.size())))
            << std::string(c.name.begin(), c.name.end()) << " + "
            << std::string(c.extension.begin(), c.extension.end());
    }
}

TEST(FilesystemPath, MovesLeaveTheSourceEmptyAndComponentsAppend)
{
    path a(u"\\\\server\\share\\x");
    path b(std::move(a));
    // Standard moves generally leave the source unspecified; path promises an empty one, with its
    // root name cleared as well.
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(a.root_name.empty());
    EXPECT_EQ(b.root, root_kind::server);

    path c(u"/old/one");
    // The target already holds a root and components, so this shows that assignment replaces both.
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(components_of(c), (std::vector<std::u16string>{u"share", u"x"}));

    const path base(u"/data");
    // Each slash operator appends one component to a new path, leaving base unchanged.
    const path file = base / u"cache" / u"x.bin";
    EXPECT_EQ(native_text(file), "/data/cache/x.bin");
    EXPECT_EQ(native_text(base), "/data");

    qor::optional<path> held;
    held = path(u"/a");
    // The first assignment fills an empty optional, the second overwrites a live path; a leftover
    // root would show up as /b/c.
    held = path(u"b/c");
    EXPECT_EQ(native_text(*held), "b/c");
    held.reset();
    EXPECT_FALSE(held.has_value());
}

TEST(FilesystemPath, NameRules)
{
    // 250 letters plus 8 for the extension make 258. One more character gives 259, the longest
    // file name accepted here, and two more give 260, which is refused.
    const std::u16string long_name = std::u16string(250, u'n') + u".ext1234";
    ASSERT_EQ(long_name.size(), 258u);
    // Whitespace is refused at either end, including U+3000, but allowed inside; control
    // characters are refused in the middle too. The two rules differ both ways: host* is only a
    // server name, while a+b is only a file name.
    const struct
    {
        std::u16string name;
        bool file_name;
        bool server_name;
    } cases[] = {
        {u"plain.txt", true, true},  {long_name + u"x", true, true}, {long_name + u"xy", false, true},
        {u"", false, false},         {u"a:b", false, false},         {u" a", false, false},
        {u"a ", false, false},       {u"a\t", false, false},         {u"a\u3000", false, false},
        {u"a\u0001b", false, false}, {u"a\u0085b", false, false},    {u"a b", true, true},
        {u"host*", false, true},     {u"a+b", true, false},          {u"a=b;c,d", true, false},
        {u"[::1]", false, false},    {u"a|b", false, false},         {u"a<b>", false, false},
        {u"q?", false, false},       {u"a\"b", false, false},        {u"a/b", false, false},
        {u"a\\b", false, false},     {u"\u00E9t\u00E9", true, true},
    };
    for (const auto& c : cases) {
        const array_const_ref<char16_t> name(c.name.data(), int32_t(c.name.size()));
        EXPECT_EQ(qor::filesystem2::is_valid_name(name), c.file_name) << c.name.size();
        EXPECT_EQ(qor::filesystem2::is_valid_server_name(name), c.server_name) << c.name.size();
    }
    // Server names are not held to the file name length limit.
    EXPECT_TRUE(qor::filesystem2::is_valid_server_name(std::u16string(300, u's').c_str()));

    EXPECT_TRUE(qor::filesystem2::is_separator(u'\\'));
    EXPECT_TRUE(qor::filesystem2::is_separator(u'/'));
    EXPECT_FALSE(qor::filesystem2::is_separator(u':'));
    EXPECT_TRUE(qor::filesystem2::is_drive_letter(u'z'));
    // Drive letters are not limited to ASCII.
    EXPECT_TRUE(qor::filesystem2::is_drive_letter(u'\u00DF'));
    EXPECT_FALSE(qor::filesystem2::is_drive_letter(u'_'));
}

// A sender's long name still makes one file name: the stem gives way first, at a character boundary.
TEST(FilesystemPath, FitNameKeepsTheSuffixAndCutsAtCharacterBoundaries)
{
    // Each character takes three bytes, so this text is 300 bytes long and a cut is clean only at
    // multiples of three.
    const std::string cjk = [] {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += "\xE4\xB8\xAD";
        return text;
    }();
    // The rows share a budget of 255 bytes. With jpg, 255 - 1 - 3 leaves 251 for the stem; CJK
    // text drops to 249, or 83 whole characters. In the last row 255 - 10 - 1 leaves 244, the
    // extension keeps 243, and the spare byte goes to the stem.
    const struct
    {
        const char* what;
        std::string stem;
        // Only the byte length of the suffix is passed; that room is reserved and never cut.
        int32_t suffix;
        std::string extension;
        int32_t stem_kept;
        int32_t extension_kept;
    } cases[] = {
        {"short", "photo", 0, "jpg", 5, 3},
        {"300 bytes", std::string(300, 's'), 0, "jpg", 251, 3},
        {"300 bytes and a number", std::string(300, 's'), 4, "jpg", 247, 3},
        {"100 CJK characters", cjk, 0, "png", 249, 3},
        {"100 CJK characters and a number", cjk, 5, "png", 246, 3},
        {"no extension", std::string(300, 's'), 0, "", 255, 0},
        {"a long extension", "stem", 0, std::string(300, 'e'), 0, 254},
        {"a long extension and a number", "stem", 4, std::string(300, 'e'), 0, 250},
        {"an extension of characters", "stem", 10, cjk, 1, 243},
    };
    for (const auto& c : cases) {
        const qor::filesystem2::fitted_name fitted =
            qor::filesystem2::fit_name(array_const_ref<char>(c.stem.data(), int32_t(c.stem.size())), c.suffix,
                                       array_const_ref<char>(c.extension.data(), int32_t(c.extension.size())));
        EXPECT_EQ(fitted.stem, c.stem_kept) << c.what;
        EXPECT_EQ(fitted.extension, c.extension_kept) << c.what;
        // The dot costs a byte only when there is an extension. This sum checks the limit
        // independently of the numbers in the table.
        EXPECT_LE(fitted.stem + c.suffix + (c.extension.empty() ? 0 : 1) + fitted.extension,
                  qor::filesystem2::max_name_bytes)
            << c.what;
    }
}
} // namespace
