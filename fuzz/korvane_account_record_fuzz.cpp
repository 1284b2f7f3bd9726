// Fuzzes the account records of provisioning: the first byte chooses validation, the rest is the record, applied on a
// context with its real settings document. Only text that is not XML is refused, and a record adds at most one
// account, which is removed again so that the runs stay alike.
#include "qor_fuzz_support.h"

#include "Context_TestProcessContext.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/SipinfoManagement.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Softphone::Context* context = &Registrator::test::processContext();
    if (size == 0)
        return 0;
    const qor::array_const_ref<char> record(reinterpret_cast<const char*>(data) + 1, int32_t(size - 1));
    PreferenceKeys::Settings& settings = *context->getSettings();
    const int32_t before = settings.getAccountCount();
    qor::xml::tree parsed;
    const bool isXml = parsed.parse(record);
    if (SipinfoManagement::Default::applyAccountRecord(*context, record, (data[0] & 1) != 0) != isXml)
        std::abort();
    const int32_t added = settings.getAccountCount() - before;
    if (added < 0 || added > 1 || (!isXml && added != 0))
        std::abort();
    if (added == 1) {
        const qor::stable_string id = settings.getAccount(0)->attributes.get("id").value;
        settings.removeAccount(id.view());
    }
    return 0;
}
