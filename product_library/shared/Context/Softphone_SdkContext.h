// The last product layer of the engine context: one account, provisioning as the application allows, and the
// context object's zero-filled storage.
#pragma once

#include "Quintrel/Quintrel_ContextLayer.h"
#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarContext.h"

#include <cstddef>
#include <cstdint>

namespace Softphone
{
// The product's engine context as the SDK runs it; the application's final class derives from it. Main thread; the
// SDK root's holds own the object, and the last one destroys it.
class SdkContext : public Quintrel::ContextLayer<Pellomar::PlatformContext>
{
public:
    using ContextLayer::ContextLayer;

    // The product layers' initialisation, then the initial provisioning documents of the first-run screens.
    bool init(const qor::xml::tree& document = qor::xml::tree()) override
    {
        const bool loaded = PlatformContext::init(document);
        applyInitialProvisioning();
        return loaded;
    }

    // The object's storage is cleared before any constructor runs; the constructors still set every member.
    static void* operator new(std::size_t size);
    static void operator delete(void* storage) noexcept;

    // The application manages a single account, whatever "maxAccounts" says.
    int32_t maxAccounts() override { return 1; }
    // The running SDK root's observer answers; true without a root or an observer.
    bool mayApplyProvisioning() override;
};
} // namespace Softphone
