// Fuzzes applying a whole provisioning document to a running engine: keys, add-ons, rewriters, list sections,
// account templates and the re-validation of a stored account, whose password never shows in its masked view.
#include "qor_fuzz_support.h"

#include "Context_TestProcessContext.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "crypto/qor_random.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Softphone::Context& context = Registrator::test::processContext();
    qor::xml::tree document;
    if (!document.parse(qor::array_const_ref<char>(reinterpret_cast<const char*>(data), int32_t(size))))
        return 0;
    // The same stored account before every input, so that each one re-validates it from the start. Its password is
    // new for every input: what earlier inputs left in the shared context (a property's name, a template's default)
    // cannot hold it, so wherever it shows in the masked view, the stored value itself got through.
    qor::string secret("fuzz-stored-secret-");
    qor::random::fill_from_alphabet(secret, 16, "0123456789abcdef");
    qor::xml::tree account;
    // Tagged as the user entered them, as stored values are, so that no template default or provisioned value replaces
    // them and the password stays in the account.
    if (!account.parse(qor::formatted("<account id=\"fuzz\"><username source=\"gui\" priority=\"40\">alice</username>"
                                      "<host source=\"gui\" priority=\"40\">example.com</host>"
                                      "<password source=\"gui\" priority=\"40\">%{}</password></account>",
                                      secret)) ||
        !context.getSettings()->addOrReplaceAccount(account))
        std::abort();
    context.applyProvisioning(document);
    const qor::string masked = Softphone::WebService::withSecretsMasked(*context.getSettings()->findAccount("fuzz"));
    QOR_FUZZ_CHECK(!qor::array_const_ref<char>::contains_nocase(masked, secret));
    context.applyExternalModifications(document);
    return 0;
}
