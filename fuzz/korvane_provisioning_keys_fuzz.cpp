// Fuzzes the provisioned preference keys and add-ons: the input is a document with "allowedExternalKeys",
// "prefKeys", "addons" and "modifications", applied as provisioning and then as the external source's modifications.
// The provisioning document's modifications never change a key that the document allows the external source.
#include "qor_fuzz_support.h"

#include "Context_TestProcessContext.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Softphone::Context* context = &Registrator::test::processContext();
    qor::xml::tree document;
    if (!document.parse(qor::array_const_ref<char>(reinterpret_cast<const char*>(data), int32_t(size))))
        return 0;
    PreferenceKeys::Settings& settings = *context->getSettings();
    context->updateAllowedExternalKeys(document);
    context->applyProvisioningDefaults(document);
    qor::array<qor::stable_string> before;
    for (const qor::string& name : context->getAllowedExternalKeys())
        before.push_back(PreferenceKeys::keyValue(settings, name));
    context->applyProvisioningModifications(document.children.get("modifications"), false);
    for (int32_t index = 0; index < before.size(); ++index)
        if (PreferenceKeys::keyValue(settings, context->getAllowedExternalKeys()[index]) != before[index])
            std::abort();
    context->applyExternalModifications(document);
    return 0;
}
