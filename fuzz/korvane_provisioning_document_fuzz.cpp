// Fuzzes applying a whole provisioning document to a running engine: keys, add-ons, rewriters, list sections,
// account templates and the re-validation of a stored account. A document that names a secret never shows its value
// in a log line.
#include "qor_fuzz_support.h"

#include "Context_TestProcessContext.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "WebService/WebService_UrlTemplate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Softphone::Context& context = Registrator::test::processContext();
    qor::xml::tree document;
    if (!document.parse(qor::array_const_ref<char>(reinterpret_cast<const char*>(data), int32_t(size))))
        return 0;
    // The same stored account before every input, so that each one re-validates it from the start.
    qor::xml::tree account;
    if (!account.parse("<account id=\"fuzz\"><username>alice</username><host>example.com</host>"
                       "<password>fuzz-stored-secret</password></account>") ||
        !context.getSettings()->addOrReplaceAccount(account))
        std::abort();
    context.applyProvisioning(document);
    const qor::string masked = Softphone::WebService::withSecretsMasked(*context.getSettings()->findAccount("fuzz"));
    const char secret[] = "fuzz-stored-secret";
    for (int32_t at = 0; at + int32_t(sizeof secret) - 1 <= masked.size(); ++at)
        if (std::memcmp(masked.data() + at, secret, sizeof secret - 1) == 0)
            std::abort();
    context.applyExternalModifications(document);
    return 0;
}
