// Fuzzes a Graph page merged into a pass's message: the merged "value" holds exactly the page's dictionaries, in
// their order, a second page appends after the first, and the delta link is the page's text.
#include "qor_fuzz_support.h"

#include "Communication/Communication_Office365Communicator.h"
#include "text/qor_json.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Message = Softphone::Communication::Office365Communicator::ResponseMessage;
    const qor::array_const_ref<char> body(reinterpret_cast<const char*>(data), int32_t(size));
    qor::json::dict page;
    if (!page.parse(body))
        return 0;
    Message message;
    message.append(page);
    message.append(page);
    qor::array<const qor::json::value*> dicts;
    if (const qor::json::value* items = page.find("value"); items && items->kind() == qor::json::value_kind::array)
        for (const qor::json::value& item : items->get_array())
            if (item.kind() == qor::json::value_kind::dict)
                dicts.push_back(&item);
    const qor::json::array& merged = message.data.get("value").get_array();
    if (merged.size() != 2 * dicts.size())
        std::abort();
    for (int32_t i = 0; i < merged.size(); ++i)
        if (!(merged[i] == *dicts[i % dicts.size()]))
            std::abort();
    if (!(message.deltaLink == page.get("@odata.deltaLink").get_string()))
        std::abort();
    message.clear();
    if (message.data.get("value").kind() != qor::json::value_kind::array ||
        !message.data.get("value").get_array().empty())
        std::abort();
    return 0;
}
