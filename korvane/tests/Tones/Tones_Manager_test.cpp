// The tone manager over documents in the test's folders: the provisioned document before the installed one, the
// usage preferences it fills (and those it leaves), the handles an account or the global keys choose, "bundle:"
// locations (none that leaves the installation folder), and the prototypes it keeps and clones.
#include "Tones/Tone_Manager.h"
#include "qor_test_repository.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "Softphone/Softphone_Folders.h"

#include "PreferenceKeys_TestSettings.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::SettingsFolder;
using PreferenceKeys::test::text;

// The parent folders are made first because the provisioned path lies below a folder that may not
// exist yet. The stream is a temporary, so the file is flushed and closed when the statement ends,
// before a manager reads it. Writing a path again replaces the old bytes, which lets a test swap a
// document between load and reload.
void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A manager that counts the ringtones it makes.
class CountingManager final : public Tone::Manager
{
public:
    using Tone::Manager::Manager;
    // Counts attempts, so a record whose location gives no ringtone still adds one. A clone of a
    // kept prototype does not pass through here, and so the count tells a clone from a new
    // ringtone.
    qor::auto_ptr<Ringtone::Base> createRingtone(const ToneRecord& record) override
    {
        ++made;
        return Tone::Manager::createRingtone(record);
    }
    int made = 0;
};

// Member order matters: the settings come from the folder and the keys refer to the settings, so
// they are built in that order and destroyed in reverse.
struct ToneManager : ::testing::Test
{
    qor::test::temp_folder user;
    qor::test::temp_folder bundle;
    SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();
    qor::stable_string id = qor::stable_string::intern("test.tones");
    PreferenceKeys::Key<qor::string> callTone{*settings, "callTone", qor::string()};
    PreferenceKeys::Key<qor::string> textTone{*settings, "textTone", qor::string()};
    PreferenceKeys::Key<qor::string> ringTone{*settings, "ringTone", qor::string()};

    void SetUp() override
    {
        // The overrides are static state, not part of a manager, so they are set before a test
        // builds its manager or asks for the provisioned path.
        Softphone::Folders::overrideUserData(pathOf(user.root()));
        Softphone::Folders::overrideBundle(pathOf(bundle.root()));
        qor::xml::tree document;
        // Account "a" has its own callTone and "b" has none, so a lookup for "b" has to fall back
        // to the global key. The preferences start without values, ready for a loaded document to
        // fill.
        ASSERT_TRUE(document.parse("<settings><accounts active=\"a\"><account id=\"a\"><callTone>own</callTone>"
                                   "</account><account id=\"b\"/></accounts><preferences/></settings>"));
        settings->replaceDocument(document);
    }
    void TearDown() override
    {
        // Without this reset the overrides would outlive the fixture and carry this test's folders
        // into the next one.
        Softphone::Folders::overrideUserData({});
        Softphone::Folders::overrideBundle({});
    }
    // The path is worked out through the folder override and the id, so it is right only after
    // SetUp and for a manager built with the same id.
    std::filesystem::path provisioned() const
    {
        return std::filesystem::path(text(Softphone::Folders::data(id).to_native())) / "provisioned" / "tones.xml";
    }
    std::filesystem::path installed() const { return bundle.root() / "tonesDefaults.xml"; }
    // The cast is to a reference, so a ringtone of another kind throws and fails the test instead
    // of giving a misleading path.
    std::string location(const Ringtone::Base& ringtone) const
    {
        return text(dynamic_cast<const Ringtone::Generated&>(ringtone).path().to_native());
    }
};

TEST_F(ToneManager, DefaultsFillOnlyEmptyPreferences)
{
    // Set before the load, so that the "text" usage of the first tone meets a preference that
    // already has a value.
    textTone.setString("mine");
    writeFile(installed(), "<tones>"
                           "<tone handle=\"first\" usage=\" call , text,,\" name=\"First\" location=\"bundle:a.wav\"/>"
                           "<other handle=\"ignored\" usage=\"ring\"/>"
                           "<tone handle=\"second\" usage=\"call\" default=\"call\" location=\"bundle:b.wav\"/>"
                           "<tone handle=\"third\" usage=\"ring, unknown\" location=\"bundle:c.wav\"/>"
                           "</tones>");
    CountingManager manager(settings.get(), id);
    ASSERT_TRUE(manager.load());
    // "first" is listed earlier for calls, but "second" names the usage in its default attribute
    // and wins over document order.
    EXPECT_EQ(text(callTone.getString()), "second");
    EXPECT_EQ(text(textTone.getString()), "mine");
    // The usage "unknown" beside "ring" has no preference to fill and does not stop "ring" from
    // being filled.
    EXPECT_EQ(text(ringTone.getString()), "third");
    // The document has four child elements; the one not called "tone" leaves no record.
    ASSERT_EQ(manager.records().size(), 3);
    const Tone::Manager::ToneRecord* first = &manager.records().find_entry(qor::stable_string::intern("first"))->value;
    // Splitting " call , text,," at the commas gives four pieces. The blanks around the first two
    // are trimmed and the two empty ones dropped, which leaves "call" and "text".
    ASSERT_EQ(first->usages.size(), 2);
    EXPECT_EQ(text(first->usages[0]), "call");
    EXPECT_EQ(text(first->usages[1]), "text");
    EXPECT_EQ(text(first->name), "First");
    EXPECT_EQ(text(first->location), "bundle:a.wav");
}

TEST_F(ToneManager, ProvisionedDocumentComesFirst)
{
    writeFile(installed(), "<tones><tone handle=\"installed\" usage=\"call\" location=\"bundle:i.wav\"/></tones>");
    writeFile(provisioned(), "<tones><tone handle=\"provisioned\" usage=\"call\" location=\"bundle:p.wav\"/></tones>");
    Tone::Manager manager(settings.get(), id);
    ASSERT_TRUE(manager.load());
    EXPECT_EQ(text(callTone.getString()), "provisioned");
    // A provisioned file that does not parse gives way to the installed one.
    writeFile(provisioned(), "<tones><tone");
    // The first load filled this preference, and a filled one is left alone. Unless it is cleared,
    // it would still read "provisioned" after the reload.
    callTone.setString("");
    ASSERT_TRUE(manager.reload());
    EXPECT_EQ(text(callTone.getString()), "installed");
    // The reload replaces the records: one tone remains, not the old one and the new one together.
    EXPECT_EQ(manager.records().size(), 1);
}

TEST_F(ToneManager, UnreadableDocumentsGiveNothing)
{
    Tone::Manager manager(settings.get(), id);
    // Neither document has been written, so the load reports failure and must leave the records
    // and the preferences as they were.
    EXPECT_FALSE(manager.load());
    EXPECT_EQ(manager.records().size(), 0);
    EXPECT_FALSE(manager.toneFor("b", "call"));
    EXPECT_TRUE(callTone.getString().empty());
    EXPECT_TRUE(ringTone.getString().empty());
}

TEST_F(ToneManager, Locations)
{
    // The refused paths include one that climbs out after first going down: "sub/../../x.wav"
    // enters sub, returns, then leaves the folder. An absolute path and an empty path component
    // are refused as well.
    const struct
    {
        const char* location;
        const char* file; // relative to the installation folder; empty for no ringtone
    } cases[] = {
        {"bundle:sub/ring.wav", "sub/ring.wav"},
        {"bundle:ring.wav", "ring.wav"},
        {"bundle:../x.wav", ""},
        {"bundle:sub/../../x.wav", ""},
        {"bundle:/abs", ""},
        {"bundle:sub//x.wav", ""},
        {"bundle:", ""},
        {"bundle", ""},
        {"file:ring.wav", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        Tone::Manager manager(settings.get(), id);
        Tone::Manager::ToneRecord record;
        record.location = qor::stable_string::intern(c.location);
        // No sound file is written in this test, so the accepted cases show that a ringtone is
        // made from the location alone, whether or not its file exists.
        qor::auto_ptr<Ringtone::Base> ringtone = manager.createRingtone(record);
        const std::string expected = *c.file ? (bundle.root() / c.file).string() : "";
        EXPECT_EQ(ringtone ? location(*ringtone) : "", expected);
    }
}

TEST_F(ToneManager, SoundFilesByHandleThenName)
{
    Tone::Manager manager(settings.get(), id);
    qor::xml::tree document;
    ASSERT_TRUE(document.parse("<tones>"
                               "<tone handle=\"moh\" name=\"Music\" location=\"bundle:music/hold.wav\"/>"
                               "<tone handle=\"Music\" location=\"bundle:other.wav\"/>"
                               "<tone handle=\"outside\" name=\"Away\" location=\"bundle:../x.wav\"/>"
                               "<tone handle=\"web\" location=\"http://example.com/a.wav\"/>"
                               "</tones>"));
    // The document is handed over directly, so this test needs no file in either folder.
    manager.apply(document);
    EXPECT_EQ(text(manager.soundFile("moh")), (bundle.root() / "music/hold.wav").string());
    // A handle wins over another tone's name.
    EXPECT_EQ(text(manager.soundFile("Music")), (bundle.root() / "other.wav").string());
    // "Away" and "outside" reach the same record, by name and by handle, and its location is
    // refused both ways. "web" is a known handle, but its location is not of the "bundle:" kind.
    for (const char* none : {"Away", "outside", "web", "nothing", ""})
        EXPECT_EQ(text(manager.soundFile(none)), "") << none;
}

TEST_F(ToneManager, HandlesOfAccountsAndKeysAndThePrototypes)
{
    writeFile(installed(), "<tones>"
                           "<tone handle=\"own\" location=\"bundle:own.wav\"/>"
                           "<tone handle=\"global\" usage=\"call\" location=\"bundle:global.wav\"/>"
                           "<tone handle=\"elsewhere\" usage=\"text\" location=\"http://x/y.wav\"/>"
                           "</tones>");
    // Loading puts "global" into callTone and "elsewhere" into textTone. The tone "own" has no
    // usage and fills nothing, yet account "a" can still choose it by its handle.
    CountingManager manager(settings.get(), id);
    ASSERT_TRUE(manager.load());
    // The account's own choice, then the global key's.
    qor::auto_ptr<Ringtone::Base> own = manager.toneFor("a", "call");
    ASSERT_TRUE(own);
    EXPECT_EQ(location(*own), (bundle.root() / "own.wav").string());
    qor::auto_ptr<Ringtone::Base> global = manager.toneFor("b", "call");
    ASSERT_TRUE(global);
    EXPECT_EQ(location(*global), (bundle.root() / "global.wav").string());
    EXPECT_EQ(manager.made, 2);
    // The same handle again: a clone of the prototype, nothing made.
    qor::auto_ptr<Ringtone::Base> again = manager.toneFor("nobody", "call");
    ASSERT_TRUE(again);
    // The caller gets an object of its own, separate from the one handed out before, though both
    // have the same path.
    EXPECT_NE(again.get(), global.get());
    EXPECT_EQ(location(*again), location(*global));
    EXPECT_EQ(manager.made, 2);
    EXPECT_EQ(manager.cachedCount(), 2);
    // A location of another kind, a usage without a key, and an unknown handle give nothing.
    EXPECT_FALSE(manager.toneFor("b", "text"));
    EXPECT_FALSE(manager.toneFor("b", "nokey"));
    // The preference has a value, but no record has that handle.
    ringTone.setString("unknown");
    EXPECT_FALSE(manager.toneFor("b", "ring"));
    // Reloading forgets the prototypes.
    ASSERT_TRUE(manager.reload());
    EXPECT_EQ(manager.cachedCount(), 0);
    EXPECT_TRUE(manager.toneFor("b", "call"));
    // Two were made before, the third attempt was for the http location and gave nothing, and the
    // fourth rebuilt "global" after the reload.
    EXPECT_EQ(manager.made, 4);
}

TEST_F(ToneManager, RedefinedHandleDropsItsPrototype)
{
    CountingManager manager(settings.get(), id);
    qor::xml::tree first;
    ASSERT_TRUE(first.parse("<tones><tone handle=\"h\" usage=\"call\" location=\"bundle:one.wav\"/></tones>"));
    // Applying this document also sets callTone to "h", which is how the lookups below find the
    // tone.
    manager.apply(first);
    ASSERT_TRUE(manager.toneFor("b", "call"));
    qor::xml::tree second;
    ASSERT_TRUE(second.parse("<tones><tone handle=\"h\" location=\"bundle:two.wav\"/></tones>"));
    // This definition has no usage, but callTone keeps "h" from the first document. A prototype
    // left in place would make the next lookup clone the sound of one.wav.
    manager.apply(second);
    EXPECT_EQ(manager.cachedCount(), 0);
    qor::auto_ptr<Ringtone::Base> tone = manager.toneFor("b", "call");
    ASSERT_TRUE(tone);
    EXPECT_EQ(location(*tone), (bundle.root() / "two.wav").string());
    EXPECT_EQ(manager.made, 2);
}
// The shipped document, laid out as the installation lays it out: every tone rings from its own sound, and the
// calls and messages get their defaults.
TEST_F(ToneManager, InstalledTones)
{
    const std::filesystem::path source =
        std::filesystem::path(qor::test::repository_root()) / "korvane/resources/tones";
    std::filesystem::create_directories(bundle.root() / "tones");
    std::filesystem::copy_file(source / "tonesDefaults.xml", installed());
    for (const auto& entry : std::filesystem::directory_iterator(source))
        if (entry.path().extension() == ".wav")
            std::filesystem::copy_file(entry.path(), bundle.root() / "tones" / entry.path().filename());
    Tone::Manager manager(settings.get(), id);
    ASSERT_TRUE(manager.load());
    // These expectations follow the shipped document: adding a tone to it or changing a default
    // means changing them too.
    EXPECT_EQ(manager.records().size(), 5);
    EXPECT_EQ(text(callTone.getString()), "classic");
    EXPECT_EQ(text(ringTone.getString()), "classic");
    EXPECT_EQ(text(textTone.getString()), "ping");
    for (const auto& record : manager.records()) {
        SCOPED_TRACE(text(record.key));
        qor::auto_ptr<Ringtone::Base> ringtone = manager.createRingtone(record.value);
        ASSERT_TRUE(ringtone);
        // A ringtone is made even when its file is missing, so the opened stream is what shows
        // that the sound is there.
        ASSERT_TRUE(dynamic_cast<Ringtone::Generated&>(*ringtone).stream());
        qor::auto_ptr<ToneGenerator::Base> generator = ringtone->createGenerator(8000);
        std::vector<int16_t> samples(24000);
        generator->generate(samples.data(), 24000);
        int32_t peak = 0;
        // The first 8000 samples are the second of silence that opens the cycle. The peak is
        // sought in the two seconds after it, where the sound has to be.
        for (size_t i = 8000; i < samples.size(); ++i)
            peak = std::max(peak, std::abs(int32_t(samples[i])));
        EXPECT_GT(peak, 3000);
    }
}
} // namespace
