// The theme update window's scripted downloads: a downloader that runs until the test finishes it, and what the
// window made and asked of it.
#pragma once

#include "MainWindow/ThemeUpdateProgressScreen.h"
#include "Provisioning/Provisioning_PortalDownloader.h"

#include <QCoreApplication>
#include <QTimer>

#include <string>
#include <utility>
#include <vector>

namespace softphone_test
{
// What the scripted downloaders were made with and asked, and the one that lives.
struct Script
{
    class Downloader;

    std::vector<std::string> references;
    std::vector<int> portalTypes;
    int starts = 0;
    int cancels = 0;
    // How long a cancel's state report takes to arrive.
    int reportDelay = 0;
    Downloader* live = nullptr;

    ThemeUpdateProgressScreen::DownloaderFactory factory();
};

// A theme download that runs until the test finishes it; a cancel reports the state through a posted message, which
// outlives the downloader, as a report may that the loop has not yet delivered.
class Script::Downloader final : public Softphone::Provisioning::PortalDownloader
{
public:
    Downloader(qor::network::communicator2& communicator, Script& script)
        : Softphone::Provisioning::PortalDownloader(communicator, "https://theme.invalid/unused", {}), mScript(script)
    {
        mScript.live = this;
    }
    ~Downloader() override { mScript.live = nullptr; }

    bool start(ResultCallback onResult, ProgressCallback onProgress, StateCallback onStateChanged, bool) override
    {
        if (mRunning)
            return false;
        ++mScript.starts;
        result = std::move(onResult);
        progress = std::move(onProgress);
        state = std::move(onStateChanged);
        mRunning = true;
        return true;
    }
    void cancel() override
    {
        ++mScript.cancels;
        mRunning = false;
        QTimer::singleShot(mScript.reportDelay, qApp,
                           [report = state] { report(Softphone::Provisioning::DownloaderState::Finished); });
    }
    bool isBusy() const override { return mRunning; }

    void finish(Softphone::Provisioning::DownloaderResult::Type type)
    {
        mRunning = false;
        result(type);
    }

    ResultCallback result;
    ProgressCallback progress;
    StateCallback state;

private:
    Script& mScript;
    bool mRunning = false;
};

inline ThemeUpdateProgressScreen::DownloaderFactory Script::factory()
{
    return [this](qor::network::communicator2& communicator, qor::array_const_ref<char> reference,
                  Softphone::Provisioning::PortalType type) {
        references.emplace_back(reference.data(), size_t(reference.size()));
        portalTypes.push_back(type);
        return qor::auto_ptr<Softphone::Provisioning::PortalDownloader>(new Downloader(communicator, *this));
    };
}

} // namespace softphone_test
