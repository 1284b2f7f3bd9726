// What the account editor's tests share: the editor over the scripted SDK's registration interface, pushed onto a
// configuration view above a plain page, with helpers to type into its fields and to read the stored account.
#pragma once

#include "SettingsItemsTestSupport.h"

#include "MessageBoxAnswers.h"

#include "Settings/Account/EditAccountScreen.h"
#include "Settings/ApplicationConfigurationView.h"
#include "Settings/Items/CodecsListModel.h"
#include "Settings/Items/CodecsOrderableWidget.h"
#include "Settings/Items/SettingsItemTextFieldWidget.h"
#include "Settings/SettingsGroupItemsDelegate.h"
#include "Settings/SettingsGroupItemsModel.h"
#include "Storage/AccountXmlStorage.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"
#include "WebService/WebService_Response.h"
#include "Widgets/ProgressCircle.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "siphone/Siphone_SupportedCodecs.h"

#pragma push_macro("slots")
#undef slots
#include "Softphone/Softphone_Folders.h"
#pragma pop_macro("slots")

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace softphone_test
{
// The text of an engine view.
inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The settings rows' fixture with an account storage over the SDK's registration, its slot, the view and the editor.
// Main thread.
class EditAccountScreenTest : public softphone_test::SettingsItemsFixture
{
protected:
    EditAccountScreenTest() { Resources::instance().reload(); }
    ~EditAccountScreenTest() override
    {
        editor.clear();
        view.reset();
        account.reset();
    }

    Softphone::Instance::Registration& registration() { return *sdk.root->registration; }
    // The stored value of the active account's property.
    std::string stored(const char* key)
    {
        const qor::optional<qor::string> active = registration().activeAccountId();
        if (!active)
            return {};
        return text(registration().accountAt(registration().indexOfAccount(*active)).children.get(key).text.view());
    }
    // A settings page under the editor, so that the view can go back, then the editor, shown.
    void open(bool editing = true)
    {
        account = std::make_unique<AccountXmlStorage>(registration());
        accountSlot = account.get();
        view = std::make_unique<ApplicationConfigurationView>(&accountSlot, &current);
        view->pushPage(new ApplicationConfigurationsWidget(&current, view.get()));
        editor = new EditAccountScreen(&accountSlot, view.get());
        editor->setEditable(editing);
        view->pushPage(editor);
        view->resize(746, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QApplication::processEvents();
    }
    QPushButton* button(const char* name) const { return view->findChild<QPushButton*>(QLatin1String(name)); }
    // Edit, Save and Cancel as shown: "1" for a visible one.
    std::string shownButtons() const
    {
        std::string out;
        for (const char* name : {"actionButtonOne", "actionButtonTwo", "actionButtonThree"})
            out += button(name)->isVisibleTo(view.get()) ? "1" : "0";
        return out;
    }
    QLineEdit* field(const char* key) const
    {
        for (auto* row : editor->findChildren<SettingsItemTextFieldWidget*>())
            if (row->isVisible() && text(row->key()) == key)
                return row->findChild<QLineEdit*>(QStringLiteral("settingsItemTextField"));
        return nullptr;
    }
    void type(const char* key, const QString& value)
    {
        QLineEdit* line = field(key);
        ASSERT_NE(line, nullptr) << key;
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        if (!value.isEmpty())
            QTest::keyClicks(line, value);
    }
    void writeForm(const char* name, const char* json)
    {
        const std::filesystem::path forms =
            QtText::fromPath(Softphone::Folders::data(DesktopFolders::applicationId())).toStdString() +
            "/provisioned/forms";
        std::filesystem::create_directories(forms);
        std::ofstream(forms / (std::string(name) + ".json")) << json;
    }
    // Whether the editor left the view (deleted later by the event loop).
    bool wentBack()
    {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view->pages()->count() == 1 && editor.isNull();
    }

    std::unique_ptr<AccountXmlStorage> account;
    DesktopConfigurationStorage* accountSlot = nullptr;
    std::unique_ptr<ApplicationConfigurationView> view;
    QPointer<EditAccountScreen> editor;
};
} // namespace softphone_test
