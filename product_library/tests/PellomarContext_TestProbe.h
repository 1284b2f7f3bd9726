// The product's context in the provisioning tests: its reprovisioning state open, the account records and the
// global documents it applies noted, the application's consent and the theme hooks scripted.
#pragma once

#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"

#include "Provisioning/SipinfoManagement.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_dispatcher.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Product::test
{
// The test context's data and temporary folders of the current user folder, also before the first context of the
// process has set its application id.
inline std::filesystem::path dataFolder()
{
    return PreferenceKeys::test::text(Softphone::Folders::data(TestContext::applicationId).to_native());
}
inline std::filesystem::path tempFolder()
{
    return PreferenceKeys::test::text(Softphone::Folders::temp(TestContext::applicationId).to_native());
}

// Runs what is ready on the loop, the manual clock standing, until the condition holds; about four seconds at most.
inline ::testing::AssertionResult pumpOnClock(qor::test::manual_clock& clock, const std::function<bool()>& done)
{
    for (int round = 0; round < 2000; ++round) {
        clock.run_ready();
        if (done())
            return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ::testing::AssertionFailure() << "not in time";
}

// Notes each record with its flag; applies none.
class RecordedAccountRecords final : public SipinfoManagement::Interface
{
public:
    explicit RecordedAccountRecords(std::vector<std::pair<std::string, bool>>& into) : mInto(into) {}
    bool applyAccountRecord(qor::array_const_ref<char> recordXml, bool validate) override
    {
        mInto.emplace_back(PreferenceKeys::test::text(recordXml), validate);
        return true;
    }

private:
    std::vector<std::pair<std::string, bool>>& mInto;
};

// The product's context with its provisioning state open and its hooks noted. Main thread; owned by the test.
class ProbeContext : public TestContext
{
public:
    using TestContext::mDnsPreprocessor;
    using TestContext::mDnsProxyUpdater;
    using TestContext::mPendingGlobalProvisioning;
    using TestContext::mPendingProvisioning;
    using TestContext::mResults;
    using TestContext::onDnsProxyUpdated;
    using TestContext::TestContext;

    void createSipinfoManagement() override
    {
        mSipinfoManagement = qor::auto_ptr<SipinfoManagement::Interface>(new RecordedAccountRecords(records));
    }
    bool applyGlobalProvisioning(const qor::xml::tree& document) override
    {
        globals.push_back(PreferenceKeys::test::text(document.to_string(true)));
        return TestContext::applyGlobalProvisioning(document);
    }
    bool mayApplyProvisioning() override { return mayApply; }
    bool applyThemeFile(qor::array_const_ref<char> codePrefix, const qor::filesystem2::path& archive) override
    {
        themeFiles.push_back(PreferenceKeys::test::text(codePrefix) + " " +
                             PreferenceKeys::test::text(archive.to_native()));
        return themeApplies;
    }
    void onThemeUpdated(qor::array_const_ref<char> codePrefix) override
    {
        themes.push_back(PreferenceKeys::test::text(codePrefix));
    }

    std::vector<std::pair<std::string, bool>> records;
    std::vector<std::string> globals;
    std::vector<std::string> themeFiles;
    std::vector<std::string> themes;
    bool mayApply = true;
    // What applyThemeFile answers.
    bool themeApplies = true;
};
} // namespace Product::test
