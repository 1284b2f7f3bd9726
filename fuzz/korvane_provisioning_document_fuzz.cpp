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
    const auto holdsSecret = [&secret](const char* text, size_t length) {
        for (size_t at = 0; at + sizeof secret - 1 <= length; ++at)
            if (std::memcmp(text + at, secret, sizeof secret - 1) == 0)
                return true;
        return false;
    };
    // The document may name the text itself (as a property's name, say); only the stored value must not show.
    if (!holdsSecret(reinterpret_cast<const char*>(data), size) && holdsSecret(masked.data(), size_t(masked.size())))
        std::abort();
    context.applyExternalModifications(document);
    return 0;
}
