// The quick-dial add and edit form as a person sees it, with the embedded theme's sheets under Xvfb: a pinned entry
// with its initials and one with a picture, each editable and read-only; grabbed and compared by ImageMagick with
// the committed references ("--update-reference" writes them anew).
#include "ContactPictureTestSupport.h"
#include "Interface_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Contacts/ContactAddEditForm.h"
#include "ScreenshotTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
struct Shot
{
    std::string name;
    bool picture;
    const char* mode;
};
const std::vector<Shot> shots = {{"ContactAddEditFormInitials.png", false, "editable"},
                                 {"ContactAddEditFormPicture.png", true, "editable"},
                                 {"ContactAddEditFormInitialsReadOnly.png", false, "readOnly"},
                                 {"ContactAddEditFormPictureReadOnly.png", true, "readOnly"}};

// The child side: a display of Xvfb and, on it, the forms grabbed into the folder the variable names.
TEST(ContactAddEditFormScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the quick-dial form's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    {
        // Made over the settings, which point at it until they go.
        std::unique_ptr<PreferenceKeys::Key<bool>> enableBlf;
        Softphone::test::SdkEngine sdk;
        sdk.addAccount("a1");
        sdk.engine.context.createQuickDialStorage();
        enableBlf = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
        PreferenceStorage().writeBool("enableBlf", true);
        Resources::instance().reload();
        const QString picture = QString::fromStdString((probe.folder() / "picture.png").string());
        ASSERT_TRUE(softphone_test::contactPicture().save(picture, "PNG"));
        for (const Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            PreferenceKeys::BasicKey* mode = PreferenceKeys::findKeyByName("quickdialMode");
            ASSERT_NE(mode, nullptr);
            PreferenceKeys::setKeyValue(*mode, shot.mode);
            ContactAddEditForm form(QStringLiteral("Anna Berg"), QStringLiteral("sip:anna@example.com"),
                                    shot.picture ? picture : QString());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            // No blinking text cursor in the grab.
            if (QWidget* focused = form.focusWidget())
                focused->clearFocus();
            QTest::qWait(100);
            EXPECT_TRUE(probe.grab(form, shot.name));
        }
        Resources::instance().clear();
    }
    probe.application().setStyleSheet(QString());
}

TEST(ContactAddEditFormScreenshot, TheFormLooksAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("ContactAddEditFormScreenshotProbe", softphone_test::namesOf(shots));
}
} // namespace
