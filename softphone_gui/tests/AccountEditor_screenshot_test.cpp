// The account editor as a person sees it, under Xvfb: "Edit Account" viewing and editing in its configuration view,
// the warning over the form when a required field is empty, and the codec lists while a codec is dragged; grabbed and
// compared by ImageMagick with the committed references ("--update-reference" writes them anew).
#include "SettingsItemsTestSupport.h"

#include "ScreenshotTestSupport.h"

#include "Settings/Account/EditAccountScreen.h"
#include "Settings/ApplicationConfigurationView.h"
#include "Settings/Items/CodecsListModel.h"
#include "Settings/Items/CodecsListView.h"
#include "Settings/Items/CodecsOrderableWidget.h"
#include "Settings/Items/SettingsItemTextFieldWidget.h"
#include "Storage/AccountXmlStorage.h"
#include "Theme/Resources.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>

namespace
{
// The child side: the editor over the scripted SDK's account, then the codec row over the same account.
TEST(AccountEditorScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the account editor's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    softphone_test::ApplicationServices services;
    Softphone::test::SdkEngine sdk;
    sdk.addAccount("a1", {{"title", "Office"}, {"username", "alice"}, {"host", "sip.example.com"}});
    Resources::instance().reload();
    Rtp::Codec::List codecs;
    for (const qor::auto_ptr<Rtp::Codec::AudioInfo>& info : Rtp::Codec::createAudioCodecInfos("0,102,103,18,3,8,9"))
        codecs.push_back(info->description());
    Siphone::SupportedCodecs::set(std::move(codecs), {});

    AccountXmlStorage account(*sdk.root->registration);
    DesktopConfigurationStorage* accountSlot = &account;
    softphone_test::ProbeStorage preferences;
    DesktopConfigurationStorage* preferenceSlot = &preferences;
    {
        ApplicationConfigurationView view(&accountSlot, &preferenceSlot);
        auto* editor = new EditAccountScreen(&accountSlot, &view);
        editor->setEditable(false);
        view.pushPage(editor);
        const QSize size(746, 663);
        ASSERT_TRUE(probe.grab(view, "AccountEditor_viewing.png", size));
        editor->setEditable(true);
        QApplication::processEvents();
        ASSERT_TRUE(probe.grab(view, "AccountEditor_editing.png", size));

        // The title emptied, then Save: the warning over the form.
        QLineEdit* title = nullptr;
        for (auto* row : editor->findChildren<SettingsItemTextFieldWidget*>())
            if (row->isVisible() && row->key() == qor::string("title"))
                title = row->findChild<QLineEdit*>(QStringLiteral("settingsItemTextField"));
        ASSERT_NE(title, nullptr);
        title->selectAll();
        QTest::keyClick(title, Qt::Key_Backspace);
        bool warned = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            QApplication::processEvents();
            warned = probe.grab(*box, "AccountEditor_warning.png");
            box->accept();
        });
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("actionButtonTwo")), Qt::LeftButton);
        EXPECT_TRUE(warned);
    }

    // The codec lists while the second enabled codec is dragged: the other rows dimmed.
    account.writeString("codecOrder", "0,8,9");
    CodecsOrderableWidget row(&accountSlot);
    auto* enabled = row.findChild<CodecsListView*>(QStringLiteral("enabledListView"));
    enabled->setCurrentIndex(row.enabledModel()->index(1));
    emit enabled->isDragging(true);
    ASSERT_TRUE(probe.grab(row, "AccountEditor_codecsDragging.png", QSize(480, row.minimumHeight())));
    Siphone::SupportedCodecs::set({}, {});
}

TEST(AccountEditorScreenshot, TheEditorLooksAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("AccountEditorScreenshotProbe",
                                              {"AccountEditor_viewing.png", "AccountEditor_editing.png",
                                               "AccountEditor_warning.png", "AccountEditor_codecsDragging.png"});
}
} // namespace
