// The settings sub-interface: the application's own values under "specific", the preferences view over the
// catalogue, and the report of every applied settings change.
#include "Interface_TestObserver.h"

#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys/Softphone_Preferences.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message_loop.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

namespace
{
using Softphone::Implementation;
using Softphone::test::Journal;
using Softphone::test::RecordingObserver;
using Softphone::test::text;

// `journal` is declared last and so destroyed first, yet an observer notes its own deletion in it.
// That is why the destructor drops the root by hand while the journal still exists, then empties
// the loop while the context is alive.
struct SettingsEngine
{
    // The root already exists here: its member initialiser runs before this body, so `init` comes
    // after `makeRoot`.
    SettingsEngine() { EXPECT_TRUE(engine.context.init()); }
    ~SettingsEngine()
    {
        root = {};
        runLoop();
    }
    void runLoop()
    {
        // The loop goes on until nothing is left to dispatch, so messages posted by a handler on
        // the way are handled as well.
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    PreferenceKeys::Settings& settings() { return *engine.context.getSettings(); }
    std::string document() { return text(settings().getTree().to_string(true)); }

    Softphone::test::RootOverTestContext engine;
    qor::auto_ptr<Implementation> root = engine.makeRoot();
    Journal journal;
};

// Reading and writing are told apart by the journal: a read may add elements to the document but
// reports nothing, while a write is reported even when the text stays the same.
TEST(SoftphoneImplementationSettings, ASpecificValueIsMadeWhenMissingAndEveryWriteCommits)
{
    SettingsEngine sdk;
    // The root takes over the observer and deletes it at its own end, so the test keeps no pointer
    // to it.
    sdk.root->setObserver(new RecordingObserver(sdk.journal));
    Softphone::Instance::Settings& settings = *sdk.root->settings;
    EXPECT_EQ(text(settings.specificValue("TessaronDesktop", "callRingtone")), "");
    const qor::xml::tree* element =
        sdk.settings().getTree().children.find_path("specific", "TessaronDesktop", "callRingtone");
    ASSERT_NE(element, nullptr) << "both elements made";
    // Comparing addresses and not texts shows that the getter returns a reference into the
    // settings tree, without a copy.
    EXPECT_EQ(&settings.specificValue("TessaronDesktop", "callRingtone"), &element->text) << "the stored text";
    // Commits are reported from the loop, so an empty journal would mean nothing before the loop
    // has run.
    sdk.runLoop();
    EXPECT_TRUE(sdk.journal.empty()) << "reading commits nothing";

    for (int round = 0; round < 2; ++round) {
        // The same text the second time: a commit all the same.
        settings.setSpecificValue("TessaronDesktop", "textTone", qor::stable_string::intern("chime"));
        sdk.runLoop();
        EXPECT_EQ(sdk.journal, Journal{"observer onSettingsChanged"}) << round;
        EXPECT_EQ(text(settings.specificValue("TessaronDesktop", "textTone")), "chime");
        sdk.journal.clear();
    }
    // Two writes in one pass of the loop: one commit.
    settings.setSpecificValue("TessaronDesktop", "a", qor::stable_string::intern("1"));
    settings.setSpecificValue("TessaronDesktop", "b", qor::stable_string::intern("2"));
    sdk.runLoop();
    EXPECT_EQ(sdk.journal, Journal{"observer onSettingsChanged"});
}

// The names follow XML's rules: a digit or hyphen can't come first, markup characters and spaces
// are refused, and a colon, an inner dot or hyphen and non-ASCII letters are allowed. Group and
// key are both checked, and an empty one is refused.
TEST(SoftphoneImplementationSettings, ANameThatIsNoXmlNameIsRefusedAndTheDocumentStaysReadable)
{
    // In the last row the literal is split before the "e" because a hex escape takes in every hex
    // digit that follows, and "e" is one.
    const struct
    {
        const char* group;
        const char* key;
        bool taken;
    } cases[] = {
        {"TessaronDesktop", "a b", false},
        {"TessaronDesktop", "1x", false},
        {"TessaronDesktop", "a<b", false},
        {"TessaronDesktop", "", false},
        {"TessaronDesktop", "-x", false},
        {"TessaronDesktop", "a>b", false},
        {"Tessaron Desktop", "x", false},
        {"", "x", false},
        {"TessaronDesktop", "\xff", false},
        {"TessaronDesktop", "x\"", false},
        {"TessaronDesktop", "x/", false},
        {"TessaronDesktop", "x&y", false},
        {"TessaronDesktop", "_a.b-1", true},
        {"TessaronDesktop", "ns:x", true},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "x\xc2\xb7y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.key);
        // Each row gets a fresh engine, so an element made for one name can't help or disturb the
        // next.
        SettingsEngine sdk;
        sdk.root->setObserver(new RecordingObserver(sdk.journal));
        Softphone::Instance::Settings& settings = *sdk.root->settings;
        const std::string before = sdk.document();
        settings.setSpecificValue(c.group, c.key, qor::stable_string::intern("v"));
        sdk.runLoop();
        EXPECT_EQ(sdk.journal.size(), c.taken ? 1u : 0u) << "a commit only for a value taken";
        // This read comes before the document is compared, so for a refused name the getter must
        // not make an element either, although it does so for a valid name that is missing.
        EXPECT_EQ(text(settings.specificValue(c.group, c.key)), c.taken ? "v" : "");
        if (!c.taken) {
            EXPECT_EQ(sdk.document(), before) << "nothing made";
            continue;
        }
        // What the next start reads back.
        qor::xml::tree reread;
        // The two calls make two separate strings. Both live until the whole statement ends and
        // have the same length, because nothing writes to the settings in between.
        ASSERT_TRUE(reread.parse(qor::array_const_ref<char>(sdk.document().data(), int32_t(sdk.document().size()))));
        const qor::xml::tree* value = reread.children.find_path("specific", c.group, c.key);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(text(value->text), "v");
    }
}

// The journal is checked without running the loop, so `applyChangedSettings` reports before it
// returns. Ending the first root must not remove the handler of the second, and after the last
// root's end a commit must not reach a deleted one.
TEST(SoftphoneImplementationSettings, CommitsReachTheObserverOfTheLatestRootWhileItLives)
{
    SettingsEngine sdk;
    Softphone::Context& context = sdk.engine.context;
    // Without an observer nothing is told.
    context.applyChangedSettings();
    EXPECT_TRUE(sdk.journal.empty());
    sdk.root->setObserver(new RecordingObserver(sdk.journal, "first"));
    context.applyChangedSettings();
    EXPECT_EQ(sdk.journal, Journal{"first onSettingsChanged"});

    // A second root over the same context takes the reports; the first one's end leaves them with it.
    qor::auto_ptr<Implementation> second = sdk.engine.makeRoot();
    second->setObserver(new RecordingObserver(sdk.journal, "second"));
    sdk.journal.clear();
    context.applyChangedSettings();
    sdk.root = {};
    context.applyChangedSettings();
    // The first entry comes from the commit while both roots live, and the first root stays
    // silent. The deletion follows, then the commit made after it.
    EXPECT_EQ(sdk.journal, (Journal{"second onSettingsChanged", "first deleted", "second onSettingsChanged"}));

    sdk.journal.clear();
    second = {};
    context.applyChangedSettings();
    EXPECT_EQ(sdk.journal, Journal{"second deleted"}) << "the handler left with the last root";
}

// A member of the view: the key it handles and its place in the structure.
struct Member
{
    const char* name;
    const PreferenceKeys::BasicKey* key;
    // The address is kept untyped because it only serves to compare positions within the view.
    const void* place;
};
// Name, key and address come from a single spelling, so a row can't pair the name of one member
// with the key of another. Parentheses around an aggregate's values need C++20.
#define PREFERENCE_MEMBER(member) Member(#member, view.member, &view.member)

// The list must name the members in the order the structure declares them. A member moved there,
// or a row moved here, breaks the rising addresses that the loop checks.
TEST(SoftphoneImplementationSettings, ThePreferencesViewHandlesTheCataloguesKeysInTheTablesOrder)
{
    SettingsEngine sdk;
    const Softphone::Preferences view(*sdk.engine.context.getPreferenceKeys());
    const Member members[] = {
        PREFERENCE_MEMBER(sipTrafficLogging),
        PREFERENCE_MEMBER(sipMessageCapture),
        PREFERENCE_MEMBER(icm),
        PREFERENCE_MEMBER(echoSuppressionEnabled),
        PREFERENCE_MEMBER(wo),
        PREFERENCE_MEMBER(volumeBoostMicrophone),
        PREFERENCE_MEMBER(volumeBoostPlayback),
        PREFERENCE_MEMBER(keypadVolume),
        PREFERENCE_MEMBER(userAgentOverride),
        PREFERENCE_MEMBER(vmcheck),
        PREFERENCE_MEMBER(rtpTosByte),
        PREFERENCE_MEMBER(videoRtpTosByte),
        PREFERENCE_MEMBER(rtcpTosByte),
        PREFERENCE_MEMBER(contactSourceType),
        PREFERENCE_MEMBER(contactSortOrder),
        PREFERENCE_MEMBER(doNotDisturb),
        PREFERENCE_MEMBER(immediateDnd),
        PREFERENCE_MEMBER(bnsIncoming),
        PREFERENCE_MEMBER(bnsOutgoing),
        PREFERENCE_MEMBER(playDTMFEvenIfMuted),
        PREFERENCE_MEMBER(instSalt),
        PREFERENCE_MEMBER(ringerSettingOverride),
        PREFERENCE_MEMBER(verifyCerts),
        PREFERENCE_MEMBER(nuvelDisabled),
        PREFERENCE_MEMBER(pushNotificationsEnabled),
        PREFERENCE_MEMBER(maxNumberOfConcurrentCalls),
        PREFERENCE_MEMBER(recordWarningBeep),
        PREFERENCE_MEMBER(dtmfDuration),
        PREFERENCE_MEMBER(dtmfGap),
        PREFERENCE_MEMBER(dtmfPause),
        PREFERENCE_MEMBER(useLegacyStream),
        PREFERENCE_MEMBER(musicOnHoldEnabled),
        PREFERENCE_MEMBER(locationPolicy),
        PREFERENCE_MEMBER(locationPolicyIntervalSeconds),
    };
    // The count makes a row dropped or added by accident a build error. A new row needs this
    // number raised with it.
    static_assert(std::size(members) == 34);
    // The comparison is strict and starts at the view's own address, so even the first member must
    // lie behind the start of the object.
    const void* previous = &view;
    for (const auto& m : members) {
        SCOPED_TRACE(m.name);
        const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(m.name);
        ASSERT_NE(key, nullptr) << "found in the running engine's settings";
        // The pointers must be equal: a second key object with the same name would not do.
        EXPECT_EQ(m.key, key);
        EXPECT_EQ(text(key->getName()), m.name);
        // `std::less` gives a total order for pointers of this type, which the built-in operator
        // doesn't promise for unrelated ones.
        EXPECT_TRUE(std::less<const void*>()(previous, m.place)) << "in the table's order";
        previous = m.place;
    }
}
#undef PREFERENCE_MEMBER
} // namespace
