// What the first-run screens' tests stand on: a scripted initial downloader, the application's settings storage in
// the engine's registry and the pre-engine network environment, offscreen.
#pragma once

#include "Context/Softphone_SdkServiceHolder.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "Provisioning/BaseProvisioningScreen.h"
#include "Provisioning/Provisioning_InitialDownloader.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/DesktopPersistentStorage.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/DesktopFolders.h"
#include "Utils/GuiTranslate.h"
#include "text/qor_xml_tree.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace softphone_test
{
// What the scripted downloads were asked; one record per test.
struct DownloadScript
{
    struct Start
    {
        std::string provisioningCode;
        std::string themeCode;
        std::string userName;
        std::string password;
        int portalType = 0;
        bool useDnsProxies = false;
    };
    class Downloader;

    std::vector<Start> starts;
    std::vector<int> states;
    int made = 0;
    int cancels = 0;
    Downloader* current = nullptr;
};

// Starts and cancels as the product's downloader does, the state changes posted to the Qt loop; the test finishes a
// download with the result it wants.
class DownloadScript::Downloader final : public Softphone::Provisioning::InitialDownloader
{
public:
    Downloader(qor::network::communicator2& communicator, DownloadScript& script)
        : InitialDownloader(communicator), mScript(script)
    {
    }
    ~Downloader() override
    {
        if (mScript.current == this)
            mScript.current = nullptr;
    }

    bool start(const qor::string& provisioningCode, const qor::string& themeCode, const qor::string& username,
               const qor::string& password, Softphone::Provisioning::PortalType portalType, qor::xml::tree,
               bool useDnsProxies) override
    {
        if (mBusy || provisioningCode.empty() || themeCode.empty())
            return false;
        mScript.starts.push_back(
            {text(provisioningCode), text(themeCode), text(username), text(password), int(portalType), useDnsProxies});
        mBusy = true;
        post(Softphone::Provisioning::DownloaderState::Downloading);
        return true;
    }
    void cancel() override
    {
        ++mScript.cancels;
        mBusy = false;
        post(Softphone::Provisioning::DownloaderState::Finished);
    }
    bool isBusy() const override { return mBusy; }

    void finish(Softphone::Provisioning::DownloaderResult::Type result)
    {
        mBusy = false;
        onResult(result);
    }

private:
    static std::string text(const qor::string& value) { return std::string(value.data(), size_t(value.size())); }
    void post(Softphone::Provisioning::DownloaderState state)
    {
        QTimer::singleShot(0, qApp, [this, state] {
            mScript.states.push_back(int(state));
            onStateChanged(state);
        });
    }

    DownloadScript& mScript;
    bool mBusy = false;
};

// Every provisioning screen made from now on downloads through a scripted downloader of the script; none the
// product's again.
inline void scriptDownloads(DownloadScript* script)
{
    if (!script) {
        BaseProvisioningScreen::setDownloaderFactory({});
        return;
    }
    BaseProvisioningScreen::setDownloaderFactory([script](qor::network::communicator2& communicator) {
        ++script->made;
        auto* made = new DownloadScript::Downloader(communicator, *script);
        script->current = made;
        return qor::auto_ptr<Softphone::Provisioning::InitialDownloader>(made);
    });
}

// The offscreen session, the engine's registry with the application's settings, the pre-engine environment and the
// scripted downloads for every provisioning screen made meanwhile.
class ProvisioningScreenFixture : public ::testing::Test
{
protected:
    ProvisioningScreenFixture()
    {
        storages = qor::make_shared<QSettingsStorageService>();
        Softphone::SdkServiceHolder::setApplication(
            {qor::stable_string::intern(DesktopFolders::applicationId()),
             [storages = storages] {
                 return qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage(storages));
             },
             [storages = storages] { return qor::shared_ptr<Softphone::StorageService>(storages); }});
        Softphone::SdkServiceHolder::instance();
        environment = std::make_unique<PreEngineNetworkEnvironment>();
        scriptDownloads(&script);
    }
    ~ProvisioningScreenFixture() override
    {
        scriptDownloads(nullptr);
        environment.reset();
        Softphone::SdkServiceHolder::destroy();
    }

    QSettingsStorage& settings() { return storages->storage(false); }
    // A start-screen description of the document.
    static std::shared_ptr<const Softphone::Provisioning::InitialScreen> describe(const std::string& document)
    {
        qor::xml::tree tree;
        EXPECT_TRUE(tree.parse(qor::array_const_ref<char>(document.data(), int32_t(document.size()))));
        return std::make_shared<const Softphone::Provisioning::InitialScreen>(tree);
    }
    static void pump()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // The next modal box's title and text, answered with the button of the translated text once the box is up.
    void answerNextBox(const char* button, int attempts = 100)
    {
        QTimer::singleShot(10, [this, button, attempts] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (attempts > 0)
                    return answerNextBox(button, attempts - 1);
                ADD_FAILURE() << "no box";
                return;
            }
            boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
            for (QAbstractButton* candidate : box->buttons())
                if (candidate->text() == GuiTranslate::translate(button))
                    return candidate->click();
            ADD_FAILURE() << "no button " << button;
            box->reject();
        });
    }

    OffscreenApplication offscreen;
    qor::shared_ptr<QSettingsStorageService> storages;
    std::unique_ptr<PreEngineNetworkEnvironment> environment;
    DownloadScript script;
    std::vector<std::string> boxes;
};
} // namespace softphone_test
