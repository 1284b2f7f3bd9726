// A busy-lamp extension that the first account watches, whose dialogs a test tells, and the busy-lamp switch.
#pragma once

#include "Interface_TestEngine.h"
#include "Registrator_TestDialogInfo.h"

#include "Storage/PreferenceStorage.h"

#include <memory>
#include <string>
#include <vector>

namespace softphone_test
{
// Extension "123" in the busy-lamp list of account "a1", which the SDK's first agent then is. The test owns it
// within the SDK's life.
class WatchedExtension
{
public:
    explicit WatchedExtension(Softphone::test::SdkEngine& sdk)
        : mSdk(sdk),
          mLamp(std::make_unique<Registrator::test::DialogInfoTestAgent>(
              sdk.engine, sdk.engine.account("a1", {{"blfMonitoredListUri", "sip:blf-list@example.com"}},
                                             {Registrator::test::blfList({"123"})})))
    {
        sdk.agents.found.insert(sdk.agents.found.begin(), mLamp.get());
        sdk.engine.connect();
    }
    WatchedExtension(const WatchedExtension&) = delete;
    WatchedExtension& operator=(const WatchedExtension&) = delete;
    ~WatchedExtension() { mSdk.agents.found.erase(mSdk.agents.found.begin()); }

    // The extension's dialogs as the next full document tells them ("id state direction" each).
    void notify(const std::vector<std::string>& dialogs)
    {
        qor::auto_ptr<qor::xml::tree> type(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
        type->attributes["type"] = qor::stable_string::intern("application/dialog-info+xml");
        const std::string document = Registrator::test::dialogInfo("sip:123@example.com", ++mVersion, "full", dialogs);
        mLamp->onDialogNotify(std::move(type),
                              qor::string(qor::array_const_ref<char>(document.data(), int32_t(document.size()))));
    }

private:
    Softphone::test::SdkEngine& mSdk;
    std::unique_ptr<Registrator::test::DialogInfoTestAgent> mLamp;
    int mVersion = 0;
};

// "enableBlf" on in the engine's settings and the preferences; the key is the settings' until it goes.
inline std::unique_ptr<PreferenceKeys::Key<bool>> enableBlf(Softphone::test::SdkEngine& sdk)
{
    auto key = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
    PreferenceStorage().writeBool("enableBlf", true);
    return key;
}
} // namespace softphone_test
