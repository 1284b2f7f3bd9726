// The incoming transport of a provider's generic HTTP messaging service: the fetch request comes from the account's
// properties, and a fetch reply becomes message events in blocks, one storage transaction per block.
#pragma once

#include "Messaging/Messaging_Http_Incoming.h"
#include "core/qor_auto_ptr.h"

#include <cstdint>

namespace Softphone::Messaging::IncomingTransport
{
// Reads an account's fetched messages into the history, at most `blockSize` per turn of the loop, a pause of a third
// of a block's time after each. A run pending between blocks ends with its transport: its completion is told false.
// Runs on the engine's loop thread; the account's agent makes it and owns it.
class Generic : public Http
{
public:
    static constexpr char kindToken[] = "generic";
    static constexpr int32_t blockSize = 100;
    // Replies longer than this load the account's known service ids once instead of a lookup per message.
    static constexpr int32_t knownIdsThreshold = 10000;

    Generic(EventHistory::Storage* storage, const Registrator::Account& account);
    ~Generic() override;

    // The service's messages come only with fetches.
    void handleIncomingMessage(const MessagePointer&) override {}
    // Also while a reply is being read: a fetch asked for meanwhile waits for the run's end.
    bool isBusy() const override { return mReading || Http::isBusy(); }

protected:
    // For the transports that build on this one with a kind of their own.
    Generic(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account);

    WebService::Request fetchRequest() override;
    // Completes once: false for a refused reply, true after the last block.
    void processFetchResponse(WebService::Response& response, FetchFinished finished) override;

private:
    struct ProcessMessagesState;
    struct Entry;
    class Continuation;

    void proceedWithProcessMessagesState(qor::auto_ptr<ProcessMessagesState> state, FetchFinished finished);
    void processEntry(ProcessMessagesState& state, const Entry& entry);

    // A reply is being read.
    bool mReading = false;
};
} // namespace Softphone::Messaging::IncomingTransport
