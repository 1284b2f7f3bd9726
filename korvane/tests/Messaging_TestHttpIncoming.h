// An HTTP incoming transport that fetches from a URL of the test's and reads its replies' JSON as the metadata.
#pragma once

#include "Messaging_TestTransport.h"

#include "Messaging/Messaging_Http_Incoming.h"

#include <string>

namespace Softphone::Messaging::test
{
// Fetches from the URL the test sets (none while not `configured`) and reads the reply's JSON as the metadata:
// "last", "first", "lastSent", "firstSent", "older", "count" and "date" (seconds since 2001). A failed reply still
// reports what it carries. Main thread only; its test owns it.
class JsonFetching final : public IncomingTransport::Http
{
public:
    JsonFetching(Softphone::EventHistory::Storage* storage, const Registrator::Account& account, TestHost& host)
        : Http("httpfetch", storage, account)
    {
        setHost(&host);
    }

    void handleIncomingMessage(const MessagePointer&) override {}

    std::string url;
    bool configured = true;
    int replies = 0;

protected:
    Softphone::WebService::Request fetchRequest() override
    {
        if (!configured)
            return {};
        Softphone::WebService::Request request;
        request.url = url.c_str();
        request.complete();
        return request;
    }
    void processFetchResponse(Softphone::WebService::Response& response, FetchFinished finished) override
    {
        ++replies;
        const qor::json::dict& body = response.toJson();
        IncomingTransport::FetchMetadata metadata;
        metadata.lastKnownSmsId = body.get("last").get_string();
        metadata.firstKnownSmsId = body.get("first").get_string();
        metadata.lastKnownSentSmsId = body.get("lastSent").get_string();
        metadata.firstKnownSentSmsId = body.get("firstSent").get_string();
        metadata.older = body.get("older").get_bool();
        metadata.processedCount = int32_t(body.get("count").to_double());
        metadata.lastKnownSendingDate = body.get("date").to_double();
        if (!response.isSuccess())
            setError(response);
        finished(response.isSuccess(), metadata);
    }
};
} // namespace Softphone::Messaging::test
