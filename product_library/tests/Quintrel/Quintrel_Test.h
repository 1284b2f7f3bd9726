// What the free-number checker's tests share: a product context in a folder of its own, a manual clock, the service
// pointed at a test address, and the cache file.
#pragma once

#include "Product_TestContext.h"
#include "Quintrel/Quintrel_FreeNumberChecker.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace Quintrel::test
{
// The product's context, initialised, with the service at `address` while it lives.
struct Fixture
{
    explicit Fixture(const std::string& address = "http://127.0.0.1:9") : service(address.c_str())
    {
        before = Softphone::Quintrel::hidden::install_test_service(&service);
        EXPECT_TRUE(context.init());
    }
    ~Fixture() { Softphone::Quintrel::hidden::install_test_service(before); }

    std::unique_ptr<Softphone::Quintrel::FreeNumberChecker> make()
    {
        return std::make_unique<Softphone::Quintrel::FreeNumberChecker>(context, [this] { return now; });
    }
    std::filesystem::path dataFolder()
    {
        const qor::string native = Softphone::Folders::data(context.getApplicationId()).to_native();
        return std::filesystem::path(std::string(native.data(), size_t(native.size())));
    }
    std::filesystem::path cacheFile() { return dataFolder() / "quintrelFreeNumbers.txt"; }
    void writeCache(const std::string& text)
    {
        std::filesystem::create_directories(dataFolder());
        qor::test::write_file(cacheFile(), text);
    }
    // The stamp of the last successful response; empty when there is none.
    std::string stamp()
    {
        const qor::xml::tree& element =
            context.getSettings()->getOrCreateSpecific("quintrel").children.get("lastFreeNumbersResponse");
        return std::string(element.text.data(), size_t(element.text.size()));
    }

    qor::string service;
    const qor::string* before = nullptr;
    Product::test::Ground ground;
    Product::test::TestContext context{ground};
    double now = 600000000.0;
};
} // namespace Quintrel::test
