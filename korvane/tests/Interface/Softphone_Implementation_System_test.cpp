// The system sub-interface: the machine identity, copies of the phone environment's codec lists, and the settings
// document's indented text.
#include "Interface_TestObserver.h"

#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_auto_ptr.h"
#include "rtp/Rtp_Codec.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using Softphone::Implementation;
using Softphone::test::text;

// Both tests make a test context, initialise it and only then build the root over it. They put a
// question to the root's system sub-interface and hold the answer against its source: the
// platform, the phone environment, or a document placed in the settings. The engine is declared
// before the root, so the root is destroyed first and lets go of a context that still stands.
TEST(SoftphoneImplementationSystem, TheIdentityIsTheMachinesAndTheCodecListsAreCopies)
{
    Softphone::test::RootOverTestContext engine;
    ASSERT_TRUE(engine.context.init());
    const qor::auto_ptr<Implementation> root = engine.makeRoot();
    EXPECT_EQ(text(root->system->uniqueId()), text(Softphone::Platform::uniqueId()));

    // The test kit's phone environment has no media I/O, so its lists are empty: equal copies is what shows.
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "audio");
        // The environment's own list is bound by reference and the root's answer is taken by
        // value, so the two lists compared are separate objects.
        const Rtp::Codec::List& agents =
            video ? engine.ground.phones.videoCodecs() : engine.ground.phones.audioCodecs();
        const Rtp::Codec::List copy = video ? root->system->videoCodecs() : root->system->audioCodecs();
        // The size check has to stop the test: std::equal with three iterators reads as many
        // elements from the second list as the first one has, and would run past the end of a
        // shorter one.
        ASSERT_EQ(copy.size(), agents.size());
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), agents.begin()));
    }
}

TEST(SoftphoneImplementationSystem, TheSettingsTextIsTheWholeDocumentIndentedByTwo)
{
    Softphone::test::RootOverTestContext engine;
    ASSERT_TRUE(engine.context.init());
    const qor::auto_ptr<Implementation> root = engine.makeRoot();
    qor::xml::tree document;
    ASSERT_TRUE(document.parse(R"(<settings><accounts active="a"><account id="a"><password>s3cret</password>)"
                               R"(</account></accounts><specific><App><tone>bell</tone><empty/></App></specific>)"
                               R"(</settings>)"));
    // The document went in without line breaks and with only an id on the account. The text that
    // comes out has its own line breaks, two spaces for each level, and empty disabled and import
    // attributes on the account, so it is written from the settings' tree and does not echo the
    // parsed string.
    engine.context.getSettings()->replaceDocument(document);
    // The application's own document, its passwords included.
    EXPECT_EQ(text(root->system->settingsText()), "<settings>\n"
                                                  "  <accounts active=\"a\">\n"
                                                  "    <account id=\"a\" disabled=\"\" import=\"\">\n"
                                                  "      <password>s3cret</password>\n"
                                                  "    </account>\n"
                                                  "  </accounts>\n"
                                                  "  <specific>\n"
                                                  "    <App>\n"
                                                  "      <tone>bell</tone>\n"
                                                  "      <empty/>\n"
                                                  "    </App>\n"
                                                  "  </specific>\n"
                                                  "</settings>\n");
}
} // namespace
