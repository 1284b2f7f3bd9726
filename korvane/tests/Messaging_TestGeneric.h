// The generic incoming transport with its reply reading open to the test, a history that knows the distinct values
// of its rows, and fetch replies made from a body.
#pragma once

#include "EventHistory_TestStorage.h"

#include "Messaging/Messaging_Generic_Incoming.h"
#include "WebService/WebService_Response.h"

#include <set>
#include <string>
#include <utility>

namespace Softphone::Messaging::test
{
// Main thread only; its test owns it.
class ReadingGeneric final : public IncomingTransport::Generic
{
public:
    using Generic::Generic;
    using Generic::processFetchResponse;
};

// A recording history whose distinct values are those of its rows' attributes. Main thread only.
class DistinctStorage : public EventHistory::test::TestStorage
{
public:
    bool distinctValues(qor::array<qor::string>& out, const EventHistory::EventFilter& filter,
                        qor::array_const_ref<char> column) override
    {
        std::set<std::string> found;
        for (const auto& [id, row] : events)
            if (!filter.accountId || row.accountId == qor::array_const_ref<char>(*filter.accountId))
                if (const auto* entry = row.attributes.find_entry(column); entry && !entry->value.value.empty())
                    found.insert(std::string(entry->value.value.begin(), entry->value.value.end()));
        out = {};
        for (const std::string& value : found)
            out.push_back(qor::string(qor::array_const_ref<char>(value.data(), int32_t(value.size()))));
        return true;
    }
};

// A complete reply of the status with the body, of the content type.
inline WebService::Response fetchReply(const std::string& body, const char* status = "200",
                                       const char* contentType = "application/json")
{
    qor::array<WebService::Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string(contentType)});
    qor::array<unsigned char> bytes;
    for (const char c : body)
        bytes.push_back(static_cast<unsigned char>(c));
    return WebService::Response(qor::string("HTTP/1.1"), qor::string(status), qor::string("Reason"), std::move(headers),
                                std::move(bytes));
}
} // namespace Softphone::Messaging::test
