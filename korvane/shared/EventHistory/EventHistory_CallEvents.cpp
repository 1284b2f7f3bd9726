#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "core/qor_format.h"

#include <algorithm>
#include <utility>

namespace Softphone::EventHistory
{
qor::xml::trees CallEvent::customHeaders(EventPointer<CallEvent> event)
{
    qor::xml::trees out;
    if (!event)
        return out;
    const qor::json::value* headers = event->properties.find("customHeaders");
    if (headers)
        for (const auto& entry : headers->get_dict())
            if (entry.value.kind() == qor::json::value_kind::string)
                out.add(qor::stable_string(qor::array_const_ref<char>(entry.key)),
                        qor::stable_string(entry.value.get_string()));
    return out;
}

EventFilter& EventFilter::addCallResults(uint32_t mask)
{
    qor::array<qor::string> values;
    for (uint32_t bit = 1; bit <= 2048; bit <<= 1)
        if (mask & bit)
            values.push_back(qor::formatted("%{}", bit));
    if (values.empty())
        return *this;
    // The texts sorted as the conditions' values are compared, each once (every bit is one already).
    std::sort(values.begin(), values.end(),
              [](const qor::string& a, const qor::string& b) { return qor::array_const_ref<char>::compare(a, b) < 0; });
    int32_t at = 0;
    while (at < withAttributes.size()) {
        const int order = qor::array_const_ref<char>::compare(withAttributes[at].key, "callResult");
        if (order == 0)
            return *this;
        if (order > 0)
            break;
        ++at;
    }
    withAttributes.insert(at, AttributeCondition{qor::string("callResult"), std::move(values)});
    return *this;
}
} // namespace Softphone::EventHistory
