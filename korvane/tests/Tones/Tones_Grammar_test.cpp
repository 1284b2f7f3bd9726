// Tone descriptions: the syntax check, the tokens, the trees that texts give (their shape, rate, ramps, segment
// lengths and durations), the sound-file leaf's name rules and folders, and every built-in call-progress tone.
#include "Tones/ToneGenerator_Factory.h"

#include "Softphone/Softphone_Folders.h"
#include "Tones/Tones_Factory.h"

#include "AudioFiles_TestTone.h"
#include "Player_TestStreams.h"
#include "Tones_TestFactory.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace ToneGenerator;

// Goes through UTF-8 text because the two path types have no direct conversion here. The reference
// handed to parse_utf8 points into the local string, which lives until the function returns.
qor::filesystem2::path pathOf(const std::filesystem::path& folder)
{
    const std::string text = folder.string();
    qor::filesystem2::path path;
    path.parse_utf8(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return path;
}

using Tones::test::NoFiles;

// The kind of a node: P periodic, R<limit> repeat, C<children> compound, S sine, Z silence.
std::string shape(Base& node)
{
    // Repeat has to be tried before Periodic: it derives from it, so the other order would report
    // a repeat as "P". A kind not listed, such as a sound-file leaf, gives "?".
    if (auto* repeat = dynamic_cast<Repeat*>(&node))
        return "R" + std::to_string(repeat->mLimit);
    if (dynamic_cast<Periodic*>(&node))
        return "P";
    if (auto* compound = dynamic_cast<Compound*>(&node))
        return "C" + std::to_string(compound->childCount());
    if (dynamic_cast<RecurentSine*>(&node))
        return "S";
    if (dynamic_cast<Silence*>(&node))
        return "Z";
    return "?";
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete for whoever opens it next.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(ToneGrammar, SyntaxCheck)
{
    // The check covers names directly before a parenthesis, which are case-sensitive and allow no
    // space, and the balance of the parentheses. It does not promise a tree: the empty text and
    // stray words pass here and still parse to nothing.
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"periodic(sine(500ms,2000,400Hz),silence(500ms))", true},
        {"sine(100ms,1000,440Hz)", true},
        {"sine (100ms,1000,440Hz)", false},
        {"Periodic(silence(10ms))", false},
        {"periodic(silence(10ms)", false},
        {"periodic(silence(10ms)))", false},
        {"tone(silence(10ms))", false},
        {")(", false},
        {"stray words, only", true},
        {"wav(\"a.wav\")", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FactoryBase::isValid(c.text), c.valid) << c.text;
}

TEST(ToneGrammar, Tokens)
{
    // A group is split into its name, its parentheses and its contents, while a leaf stays one
    // token together with its arguments. Commas disappear, "*" is a token of its own, and a leaf's
    // name without a parenthesis is a plain word.
    std::vector<std::string> got;
    for (const auto& token : FactoryBase::tokenize("periodic(sine(50ms,500,440Hz),silence(40ms))"))
        got.emplace_back(token.data(), size_t(token.size()));
    EXPECT_EQ(got, (std::vector<std::string>{"periodic", "(", "sine(50ms,500,440Hz)", "silence(40ms)", ")"}));
    got.clear();
    for (const auto& token : FactoryBase::tokenize("repeat(silence(5ms),2)*x,sine"))
        got.emplace_back(token.data(), size_t(token.size()));
    EXPECT_EQ(got, (std::vector<std::string>{"repeat", "(", "silence(5ms)", "2", ")", "*", "x", "sine"}));
}

// The Periodic at the root with its segments: their kinds, sample spans, and the durations.
struct Expected
{
    const char* text;
    const char* root; // shape of the root
    // For a periodic or a repeat this is the length of one cycle, whatever the limit.
    int32_t duration; // root's mDurationMs
    // Empty for a root that is not a Periodic, and for one without segments.
    std::vector<const char*> segments;
    std::vector<int32_t> spans; // samples per segment at 8000 Hz
};

TEST(ToneGrammar, TreesOfTexts)
{
    // Durations add up along a cycle, while a compound lasts as long as its longest child:
    // periodic(silence(5ms)) beside compound(silence(7ms),silence(3ms)) gives 5 + 7 = 12 ms, or 40
    // and 56 samples. A sine with two frequencies becomes a compound of two. Leaves whose length
    // is 0 or negative, or that lack arguments, are dropped, and of several items at the top the
    // first one is the tree.
    const Expected cases[] = {
        {"periodic(sine(50ms,500,440Hz),silence(40ms))", "P", 90, {"S", "Z"}, {400, 320}},
        {"periodic(sine(50ms,500,400Hz,450Hz),silence(80ms))", "P", 130, {"C2", "Z"}, {400, 640}},
        {"repeat(sine(300ms,1000,400Hz),silence(400ms),sine(300ms,1000,400Hz),silence(400ms),sine(300ms,1000,400Hz),"
         "silence(20ms),1)",
         "R1",
         1720,
         {"S", "Z", "S", "Z", "S", "Z"},
         {2400, 3200, 2400, 3200, 2400, 160}},
        {"compound(sine(1000ms,800,350Hz),sine(500ms,800,440Hz))", "C2", 1000, {}, {}},
        {"sine(100ms,1000,440Hz)", "S", 100, {}, {}},
        {"periodic(silence(0ms),sine(100ms,1000,440Hz))", "P", 100, {"S"}, {800}},
        {"periodic(sine(100ms,1000,440Hz)) stray", "P", 100, {"S"}, {800}},
        {"sine(10ms,1,1Hz),silence(10ms)", "S", 10, {}, {}},
        {"repeat(silence(5ms),3,-1)", "R-1", 5, {"Z"}, {40}},
        {"repeat(silence(5ms),x)", "R-1", 5, {"Z"}, {40}},
        {"periodic(periodic(silence(5ms)),compound(silence(7ms),silence(3ms)))", "P", 12, {"P", "C2"}, {40, 56}},
        {"periodic(sine(10ms,1,x),sine(1ms,1),silence(),silence(1,2),silence(-5ms),sine(-3ms,1,1Hz))",
         "P",
         11,
         {"S", "Z"},
         {80, 8}},
        // The last integer directly inside a repeat is its limit; a child's integers are the child's.
        {"repeat(silence(5ms),3,periodic(silence(5ms),7),4)", "R4", 10, {"Z", "P"}, {40, 40}},
        // A leaf runs to the first ")": here periodic's, so the repeat ends at sine's and the silence is a later,
        // dropped item.
        {"repeat(sine(periodic(b)c),silence(5ms))", "R-1", 0, {}, {}},
        // A leaf name before "*" runs to the ")" too, which leaves the periodic open to the end of the text.
        {"periodic(silence(5ms),sine*x),silence(7ms)", "P", 12, {"Z", "Z"}, {40, 56}},
        // Groups nested deeper than the reader keeps on its stack.
        {"periodic(periodic(periodic(periodic(periodic(periodic(periodic(periodic(periodic(periodic(periodic(periodic("
         "periodic(periodic(periodic(periodic(periodic(periodic(silence(5ms)),silence(1ms))))))))))))))))))",
         "P",
         6,
         {"P"},
         {48}},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.text);
        NoFiles factory;
        qor::auto_ptr<Base> tree = factory.parse(c.text, 8000);
        ASSERT_TRUE(tree);
        EXPECT_EQ(shape(*tree), c.root);
        EXPECT_EQ(tree->mDurationMs, c.duration);
        EXPECT_EQ(tree->sampleRate(), 8000.0f);
        // A Repeat passes this cast too, since it derives from Periodic. The other roots have no
        // segments and are done after the checks above.
        auto* periodic = dynamic_cast<Periodic*>(tree.get());
        if (!periodic) {
            EXPECT_TRUE(c.segments.empty());
            continue;
        }
        // Ends the test on a mismatch, because the loop uses the same index for the spans.
        ASSERT_EQ(periodic->segmentCount(), int32_t(c.segments.size()));
        for (int32_t i = 0; i < periodic->segmentCount(); ++i)
            EXPECT_EQ(periodic->segmentEnd(i) - periodic->segmentStart(i), c.spans[size_t(i)]) << i;
    }
}

TEST(ToneGrammar, TextsWithoutTree)
{
    // Some of these are refused by the syntax check, such as the ones with unbalanced parentheses,
    // even where a complete leaf comes first. Others pass it but have nothing to play as their
    // first item: a stray word, a sine without frequency or a silence of 0 ms.
    for (const char* text :
         {"", "sine (100ms,1000,440Hz)", "Periodic(silence(10ms))", "periodic(silence(10ms)", "silence(0ms)",
          "sine(5ms,1)", "stray", "periodic(silence(5ms)))", "x*periodic(silence(5ms))", "sine(5ms,1,2Hz", "silence*5",
          "periodic(silence(5ms)),)", "silence(5ms)periodic("}) {
        NoFiles factory;
        EXPECT_FALSE(factory.parse(text, 8000)) << text;
    }
}

TEST(ToneGrammar, RampIsTheRateOverSixtyFour)
{
    for (const int32_t rate : {8000, 16000, 48000}) {
        NoFiles factory;
        qor::auto_ptr<Base> tree = factory.parse("periodic(sine(50ms,500,440Hz),silence(40ms))", rate);
        auto* periodic = dynamic_cast<Periodic*>(tree.get());
        ASSERT_NE(periodic, nullptr);
        // A tenth of a second, which covers the whole cycle of 90 ms and the start of the next.
        std::vector<int16_t> samples(size_t(rate) / 10);
        periodic->generate(samples.data(), int32_t(samples.size()));
        // Every segment starts from 0 and reaches full amplitude only past the ramp.
        EXPECT_EQ(samples[0], 0) << rate;
        const int32_t ramp = rate / 64;
        int32_t peakInRamp = 0;
        // In the first half of the ramp the gain stays below one half. At 8000 Hz that is 62
        // samples with a gain of at most 61/125, so an amplitude of 500 gives about 244, under the
        // bound of 300; a tone without a ramp would go beyond it.
        for (int32_t i = 0; i < ramp / 2; ++i)
            peakInRamp = std::max(peakInRamp, std::abs(int32_t(samples[size_t(i)])));
        EXPECT_LT(peakInRamp, 300) << rate;
        // The ramps lie within the segment and do not lengthen it: 50 ms are a twentieth of the
        // rate, 400 samples at 8000 Hz.
        EXPECT_EQ(periodic->segmentEnd(0), rate / 20) << rate;
    }
}

TEST(ToneGrammar, NegativeAmplitudeIsDecibels)
{
    NoFiles factory;
    // Decibels count down from 32767: -6 gives 32767 * 10^(-0.3), about 16422.4, the amplitude
    // written out in the second text.
    qor::auto_ptr<Base> dB = factory.parse("sine(100ms,-6,440Hz)", 8000);
    qor::auto_ptr<Base> linear = factory.parse("sine(100ms,16422.4,440Hz)", 8000);
    ASSERT_TRUE(dB && linear);
    EXPECT_NEAR(std::pow(10.0, -6.0 / 20) * 32767, 16422.4, 0.05);
    std::vector<int16_t> a(8000), b(8000);
    dB->generate(a.data(), 8000);
    linear->generate(b.data(), 8000);
    // The recurrence drifts apart by a unit or two over a second; the peaks stay those of 16422.4.
    const auto peak = [](const std::vector<int16_t>& samples) {
        // Held in 32 bits, where the magnitude of -32768 fits.
        int32_t most = 0;
        for (const int16_t sample : samples)
            most = std::max(most, std::abs(int32_t(sample)));
        return most;
    };
    EXPECT_NEAR(peak(a), peak(b), 2);
    EXPECT_NEAR(a[0], b[0], 1);
}

// A text's sine and silence leaves have their words cut as the text is read; each leaf read alone by its own reader
// gives the same generator: the same kind, duration and samples, or nothing for both.
TEST(ToneGrammar, LeavesInATextAreTheLeavesReadAlone)
{
    // Arguments out of place are the point here: repeated names, empty fields, a "*" with a
    // factor, signs, a missing frequency and a number too large for 32 bits. What each one means
    // is left open; the two ways of reading it must agree.
    for (const char* token :
         {"sine(sine,100ms,1000,440Hz)", "sine(100ms,,1000,,440Hz)", "sine(100ms*2,1000,440Hz)",
          "sine(100ms,1000,440Hz,sine,550Hz)", "sine(+100ms,-6,440.5Hz)", "sine(99999999999ms,1000,440Hz)",
          "sine(100ms,1000)", "sine(-100ms,1000,440Hz)", "sine(100ms,1000,440Hz,)", "silence(40ms,7)",
          "silence(silence,5ms)", "silence(5ms*3)", "silence(5ms,silence)", "silence()", "silence(+7ms)"}) {
        SCOPED_TRACE(token);
        NoFiles factory;
        qor::auto_ptr<Base> inText = factory.parse(token, 8000);
        // "silence" does not begin with "sine", so the prefix is enough to tell the two readers
        // apart. The silence reader takes no rate, because its samples do not depend on one.
        qor::auto_ptr<Base> alone = std::string(token).starts_with("sine") ? FactoryBase::parseSine(token, 8000)
                                                                           : FactoryBase::parseSilence(token);
        // No generator from either reader is agreement as well, and such a token has nothing
        // further to compare.
        ASSERT_EQ(bool(inText), bool(alone));
        if (!alone)
            continue;
        EXPECT_EQ(shape(*inText), shape(*alone));
        EXPECT_EQ(inText->mDurationMs, alone->mDurationMs);
        std::vector<int16_t> a(800), b(800);
        inText->generate(a.data(), 800);
        alone->generate(b.data(), 800);
        EXPECT_EQ(a, b);
    }
}

TEST(ToneGrammar, SoundFileNames)
{
    // An empty name means refused. The name must stand in one pair of quotes directly inside the
    // parentheses and carry one extension: a second dot, a missing one or anything after the
    // closing quote refuses it, while a subfolder is allowed.
    const struct
    {
        const char* token;
        const char* name;
    } cases[] = {
        {"wav(\"busy.wav\")", "busy.wav"},
        {"wav(\"sub/busy.wav\")", "sub/busy.wav"},
        {"wav(\"a.b.wav\")", ""},
        {"wav(\"busy\")", ""},
        {"wav(busy.wav)", ""},
        {"wav(\"busy.wav\"", ""},
        {"wav(\"busy.wav\"x)", ""},
        {"wav(\"a\"\"b.wav\")", ""},
    };
    for (const auto& c : cases) {
        const qor::string name = FactoryBase::wavFileName(c.token);
        EXPECT_EQ(text(name), c.name) << c.token;
    }
    NoFiles factory;
    qor::auto_ptr<Base> tree = factory.parse("periodic(wav(\"a.wav\"),silence(5ms))", 8000);
    ASSERT_TRUE(tree);
    // The factory is asked with the whole token, not with the bare file name. As it supplies no
    // generator, the leaf is left out and the silence remains as the one segment.
    EXPECT_EQ(factory.asked, (std::vector<std::string>{"wav(\"a.wav\")"}));
    EXPECT_EQ(dynamic_cast<Periodic&>(*tree).segmentCount(), 1);
}

// The desktop factory: the user's file before the installation's, the file's length as the duration, and names
// that would leave the folders refused.
TEST(ToneGrammar, SoundFilesFromTheFolders)
{
    qor::test::temp_folder user;
    qor::test::temp_folder bundle;
    ASSERT_TRUE(user.valid() && bundle.valid());
    // Both overrides must stand before the data folder is asked for below, which is derived from
    // them.
    Softphone::Folders::overrideUserData(pathOf(user.root()));
    Softphone::Folders::overrideBundle(pathOf(bundle.root()));
    const qor::stable_string id = qor::stable_string::intern("test.tones");
    const std::filesystem::path data = text(Softphone::Folders::data(id).to_native());
    // Builds a mono 16-bit file at 8000 Hz with two bytes for each sample, so 800 samples last 100
    // ms, 1600 last 200 ms and 400 last 50 ms.
    const auto wav = [](int32_t count) {
        return Player::test::riffFile(Player::test::wavFormat(1, 1, 8000, 16) +
                                      Player::test::riffChunk("data", std::string(size_t(count) * 2, '\x01')));
    };
    // Creates the data folder along with its subfolder, so the files below can be written to
    // either.
    std::filesystem::create_directories(data / "sub");
    writeFile(data / "user.wav", wav(800));
    writeFile(bundle.root() / "shared.wav", wav(1600));
    writeFile(data / "sub" / "deep.wav", wav(400));
    const struct
    {
        const char* text;
        // A name that is allowed but finds no file still gives a tree, with a duration of 0. A
        // refused name (an absolute path, an empty path part, a second dot) gives none, and the
        // check below maps that to -1.
        int32_t duration; // -1: no tree
    } cases[] = {
        {"wav(\"user.wav\")", 100},  {"wav(\"shared.wav\")", 200}, {"wav(\"sub/deep.wav\")", 50},
        {"wav(\"missing.wav\")", 0}, {"wav(\"/etc/x.wav\")", -1},  {"wav(\"sub//deep.wav\")", -1},
        {"wav(\"a.b.wav\")", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Factory factory(id);
        qor::auto_ptr<Base> tree = factory.parse(c.text, 8000);
        ASSERT_EQ(bool(tree), c.duration >= 0);
        EXPECT_EQ(tree ? tree->mDurationMs : -1, c.duration);
    }
    // The overrides are static state and would otherwise go on pointing at the two temporary
    // folders in the tests that follow.
    Softphone::Folders::overrideUserData({});
    Softphone::Folders::overrideBundle({});
}

TEST(ToneGrammar, RelativePaths)
{
    // A ".." is refused wherever it stands, even in "sub/..", which would not climb above the
    // base. Absolute paths, empty parts, the empty text and backslashes are refused as well.
    const struct
    {
        const char* relative;
        const char* joined; // empty: refused
    } cases[] = {
        {"ring.wav", "/base/ring.wav"},
        {"sub/ring.wav", "/base/sub/ring.wav"},
        {"../x.wav", ""},
        {"/abs", ""},
        {"a//b.wav", ""},
        {"sub/..", ""},
        {"", ""},
        {"a\\..\\b", ""},
    };
    for (const auto& c : cases) {
        qor::filesystem2::path folder;
        folder.parse_utf8("/base");
        const bool joined = appendRelativePath(folder, c.relative);
        EXPECT_EQ(joined, *c.joined != 0) << c.relative;
        // The folder is changed in place, so a refusal must leave it exactly as it was and not
        // half extended.
        EXPECT_EQ(text(folder.to_native()), joined ? c.joined : "/base") << c.relative;
    }
}

// Every built-in description parses at the rates the engine plays and gives its nominal duration.
TEST(ToneGrammar, BuiltInTonesParse)
{
    const struct
    {
        // A reference to the factory's own entry, so the text parsed below is the one it holds and
        // not a copy kept in the test.
        const Tones::Factory::Purpose& purpose;
        int32_t duration;
    } cases[] = {
        {Tones::Factory::trying, 90},          {Tones::Factory::ringing, 6000},
        {Tones::Factory::endCall, 1720},       {Tones::Factory::busy, 1000},
        {Tones::Factory::callWaiting, 10300},  {Tones::Factory::transferBeep, 6100},
        {Tones::Factory::switchedCall, 60300}, {Tones::Factory::zrtpHandshake, 130},
    };
    for (const auto& c : cases) {
        for (const int32_t rate : {8000, 16000, 48000}) {
            SCOPED_TRACE(c.purpose.key);
            NoFiles factory;
            qor::auto_ptr<Base> tree = factory.parse(c.purpose.builtIn, rate);
            ASSERT_TRUE(tree);
            EXPECT_EQ(tree->mDurationMs, c.duration);
            auto* periodic = dynamic_cast<Periodic*>(tree.get());
            // Each built-in tone has a cycle at its root, periodic or repeat, and not a single
            // leaf or a compound.
            ASSERT_NE(periodic, nullptr);
            // The product needs 64 bits: 60300 ms at 48000 Hz is 2894400000 before the division,
            // beyond the 32-bit maximum of 2147483647, while the resulting 2894400 samples fit
            // easily.
            EXPECT_EQ(periodic->cycleLength(), int32_t(int64_t(c.duration) * rate / 1000));
        }
    }
}
} // namespace
