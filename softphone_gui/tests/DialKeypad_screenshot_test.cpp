// The dial keypad as a person sees it, with the embedded theme's sheets under Xvfb: empty and with a formatted
// American number, its flag and its contact's name, on a screen 1080 and 700 pixels high, and with the voicemail
// badge of three new messages; each grabbed and compared by ImageMagick with its committed reference
// ("--update-reference" writes them anew).
#include "DialKeypadTestSupport.h"

#include "Contacts/DialKeypad.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "ScreenshotTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Widgets/NumberEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Shot
{
    std::string name;
    int screenHeight;
    const char* typed;
    bool voicemail;
};
const std::vector<Shot> shots = {{"DialKeypadEmpty1080.png", 1080, "", false},
                                 {"DialKeypadNumber1080.png", 1080, "12015550100", false},
                                 {"DialKeypadEmpty700.png", 700, "", false},
                                 {"DialKeypadNumber700.png", 700, "12015550100", false},
                                 {"DialKeypadVoicemail.png", 1080, "", true}};

// The child side: a display of Xvfb and, on it, the shots grabbed into the folder the variable names.
TEST(DialKeypadScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the dial keypad screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    const std::filesystem::path folder = probe.folder();
    softphone_test::KeypadEngine engine(false);
    softphone_test::VoicemailAgent agent(engine.sdk.engine,
                                         engine.sdk.engine.account("a1", {{"voiceMailNumber", "8500"}}));
    engine.sdk.agents.found.push_back(&agent);
    engine.sdk.engine.settings().setActiveAccount(Registrator::test::ref("a1"));
    PreferenceStorage().writeString("showSmsTab", "always");

    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        softphone_test::setVoicemailCheck(shot.voicemail);
        agent.summary = shot.voicemail ? Voicemail::Record{3, 1, true, true, {}} : Voicemail::Record{};
        DialKeypad keypad;
        keypad.adaptToScreenHeight(shot.screenHeight);
        keypad.resize(320, 400);
        keypad.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&keypad));
        SoftphoneDelegate::instance().onSettingsChanged();
        if (*shot.typed) {
            QTest::keyClicks(keypad.findChild<NumberEdit*>(QStringLiteral("number_edit")),
                             QString::fromLatin1(shot.typed));
            keypad.findChild<NumberEdit*>(QStringLiteral("number_edit"))->clearFocus();
        }
        QTest::qWait(100);
        QApplication::processEvents();
        ASSERT_TRUE(keypad.grab().save(QString::fromStdString((folder / shot.name).string()), "PNG"));
    }
    engine.sdk.agents.found.clear();
}

TEST(DialKeypadScreenshot, TheKeypadLooksAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("DialKeypadScreenshotProbe", softphone_test::namesOf(shots));
}
} // namespace
