// The text-message stream of a session: the MSRP session started as negotiated, incoming messages assembled
// and delivered, files handed to their storage, and the outgoing messages and files sent one at a time.
#include "rtp/Rtp_Session.h"

#include "core/qor_incident.h"

#include <algorithm>

namespace Rtp
{
namespace
{
using qor::array_const_ref;
using MsrpState = Msrp::Core::Session::State;
using Msrp::BinaryMessage::MemoryReceiver;
using Msrp::BinaryMessage::ReceivedMessage;

// Success needs both parts of the MSRP status: namespace "000" and code "200". A code of 200 in
// another namespace counts as failure.
bool successful(const Msrp::Core::Report& report)
{
    return array_const_ref<char>(report.statusNamespace) == array_const_ref<char>("000") &&
           array_const_ref<char>(report.statusCode) == array_const_ref<char>("200");
}
} // namespace

void Session::updateTextMessageStream(qor::auto_ptr<MessageStream::Info>& info)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::updateTextMessageStream")
            .attribute("State", stateName(mState))
            .attribute("Media Index", info->mediaIndex);
    // Stored before the check below, so the terms are kept even when there is no MSRP session yet
    // to apply them to.
    mTextMessageInfo = std::move(info);
    if (!mMsrpSession)
        return;
    Msrp::Core::Path theirs;
    theirs.uris = mTextMessageInfo->theirPath;
    switch (mMsrpSession->state()) {
    case MsrpState::Listening:
    case MsrpState::Connecting:
    case MsrpState::Established:
        // A repeated negotiation with the same remote path leaves the connection alone. A
        // different path falls through to a new listen or connect, just as the Ready state does.
        if (theirs == mMsrpSession->remotePath())
            return;
        break;
    case MsrpState::Ready:
        break;
    // In any other state, Error among them, the session is not restarted here;
    // textMessageStateChanged deals with an error.
    default:
        return;
    }
    // The answerer waits for the offerer's connection.
    if (mTextMessageInfo->flag)
        mMsrpSession->listen(theirs);
    else
        mMsrpSession->connect(theirs);
}

void Session::stopTextMessageStream()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::stopTextMessageStream").attribute("State", stateName(mState));
    // Must precede dropping the terms: it reports a result for each queued message and file, and
    // hands up what has arrived so far.
    endTextMessageWork(2);
    mTextMessageInfo.reset();
}

void Session::endTextMessageWork(int32_t status)
{
    // Outgoing work fails first, then partly received messages are delivered as they stand.
    // Unfinished files are simply let go, without a message to the user.
    failOutgoing(status);
    while (!mIncomingAssemblies.empty()) {
        // Each assembly leaves the map before it is delivered, so the loop shrinks the map by one
        // each round and never meets an emptied entry. Taking from the end spares moving the
        // others.
        qor::auto_ptr<MemoryReceiver> assembler =
            std::move(mIncomingAssemblies.at(mIncomingAssemblies.size() - 1).value);
        mIncomingAssemblies.erase(mIncomingAssemblies.size() - 1);
        deliverTextMessage(MemoryReceiver::finish(std::move(assembler)));
    }
    mIncomingFiles.clear();
}

void Session::textMessageStateChanged()
{
    if (!mMsrpSession)
        return;
    // Set again before the state is read, so a change that follows the read leads to another call.
    mMsrpSession->stateNotifier().set(selfCall(&Session::textMessageStateChanged));
    const MsrpState state = mMsrpSession->state();
    switch (mState) {
    case State::PreparingOurOffer:
    case State::PreparingOurAnswer:
        // While an offer or answer is being prepared, both outcomes wake whoever waits for the
        // network. Ready means the session can be described. On Error the session is removed
        // before the notification, so the waiter finds none, and the queued messages fail.
        if (state == MsrpState::Ready) {
            mNetworkChangedNotifier.notify();
        } else if (state == MsrpState::Error) {
            mMsrpSession.reset();
            mNetworkChangedNotifier.notify();
            failOutgoing(2);
        }
        break;
    case State::OurOfferChanged:
    case State::OurAnswerReady:
    case State::NotInTransaction:
        // Once established, the paused waits go on, then what has come in is read, and then
        // sending starts. On Error the queued messages are not failed here; the waits are paused
        // and handlePendingChanges takes over.
        if (state == MsrpState::Established) {
            pauseIncomingWaits(false);
            textMessageReceive();
            serveOutgoing();
        } else if (state == MsrpState::Error) {
            pauseIncomingWaits(true);
            handlePendingChanges();
        }
        break;
    default:
        break;
    }
}

// Stops or restarts the waiting time of each incoming message and file. Without the pause, time
// spent with a broken connection would count against a message in expireTextMessages.
void Session::pauseIncomingWaits(bool pause)
{
    for (auto& entry : mIncomingAssemblies)
        pause ? entry.value->pause() : entry.value->resume();
    for (auto& entry : mIncomingFiles)
        pause ? entry.value->pause() : entry.value->resume();
}

void Session::textMessageReceive()
{
    if (!mMsrpSession)
        return;
    bool finished = false;
    // matchReport stands on the left of the "or" so that it runs for each report. With finished on
    // the left, all reports after the first match would be taken and then ignored.
    while (qor::auto_ptr<Msrp::Core::Report> report = mMsrpSession->takeReport())
        finished = matchReport(*report) || finished;
    while (qor::auto_ptr<Msrp::Core::Chunk> chunk = mMsrpSession->takeChunk()) {
        // An empty SEND only binds the connection.
        if (chunk->offset == 0 && chunk->total == 0)
            continue;
        if (chunk->contentType.is_text())
            textMessageChunk(std::move(chunk));
        else
            fileChunk(std::move(chunk));
    }
    mMsrpSession->incomingNotifier().set(selfCall(&Session::textMessageReceive));
    // Sending goes on only after all reports and chunks have been taken, and only if a report
    // freed a place in flight.
    if (finished)
        serveOutgoing();
}

void Session::textMessageChunk(qor::auto_ptr<Msrp::Core::Chunk> chunk)
{
    // Without an id no later chunk could be matched to this one, so it is delivered at once as a
    // whole message.
    if (chunk->messageId.empty()) {
        ReceivedMessage message = MemoryReceiver::single(*chunk);
        // The size limit holds for a message without an id too.
        const int32_t limit = std::max(mSettings.msrp.maxTextMessageSizeInBytes, 0);
        if (message.data.size() > limit)
            message.data.resize(limit);
        deliverTextMessage(std::move(message));
        return;
    }
    // The chunk outlives every use of its id here.
    const array_const_ref<char> id = chunk->messageId;
    int32_t index = mIncomingAssemblies.find_index(id);
    // find_index gives the map's size when the id is not there. A known message takes the chunk
    // through deliver; for a new one the constructor takes it, so it must not be delivered a
    // second time.
    if (index < mIncomingAssemblies.size()) {
        mIncomingAssemblies.at(index).value->deliver(*chunk);
    } else {
        // Dropped, not handed up incomplete: that would carry its bytes on into the queue of received messages,
        // beyond the bound.
        if (mIncomingAssemblies.size() >= maxTextMessageAssemblies)
            dropIdlestAssembly(id);
        mIncomingAssemblies.set(
            id, qor::auto_ptr<MemoryReceiver>(new MemoryReceiver(mSettings.msrp.maxTextMessageSizeInBytes, *chunk)));
        index = mIncomingAssemblies.find_index(id);
    }
    // A running number, not a time: the assembly with the smallest one has gone longest without a
    // chunk, which is what dropIdlestAssembly looks for.
    mIncomingAssemblies.at(index).value->lastChunk = ++mTextMessageChunks;
    // One message of the largest size always fits; the others make room for it.
    const int64_t bound = std::max<int64_t>(textMessageAssemblyBytes, mSettings.msrp.maxTextMessageSizeInBytes);
    // Drops the idlest of the other messages until the total fits. dropIdlestAssembly never picks
    // the current message and returns false when no other is left, so the loop ends even if this
    // message alone were above the bound. The sum is 64-bit so that many large messages cannot
    // overflow it.
    for (;;) {
        int64_t held = 0;
        for (const auto& entry : mIncomingAssemblies)
            held += entry.value->heldBytes();
        if (held <= bound || !dropIdlestAssembly(id))
            break;
    }
    // Looked up again because drops may have moved the entry: with this message at index 3,
    // removing index 1 leaves it at index 2.
    index = mIncomingAssemblies.find_index(id);
    MemoryReceiver& assembler = *mIncomingAssemblies.at(index).value;
    // An aborted message is thrown away with nothing handed up, unlike one that is merely too
    // long, which is delivered cut.
    if (assembler.aborted()) {
        mMsrpSession->abortMessage(id);
        mIncomingAssemblies.erase(index);
        return;
    }
    if (!assembler.complete())
        return;
    // The rest of an oversized message is refused.
    if (assembler.truncated())
        mMsrpSession->abortMessage(id);
    qor::auto_ptr<MemoryReceiver> done = std::move(mIncomingAssemblies.at(index).value);
    mIncomingAssemblies.erase(index);
    deliverTextMessage(MemoryReceiver::finish(std::move(done)));
}

// Removes the message that has waited longest for a chunk, except keptId. With last chunks 7, 4
// and 9 and keptId naming the one with 4, the one with 7 goes. Returns false, with nothing
// changed, when there is no other message.
bool Session::dropIdlestAssembly(array_const_ref<char> keptId)
{
    int32_t idlest = -1;
    for (int32_t i = 0; i < mIncomingAssemblies.size(); ++i)
        if (array_const_ref<char>(mIncomingAssemblies.at(i).key) != keptId &&
            (idlest < 0 ||
             mIncomingAssemblies.at(i).value->lastChunk < mIncomingAssemblies.at(idlest).value->lastChunk))
            idlest = i;
    if (idlest < 0)
        return false;
    // Logged before the erase, because the id is read from the entry itself.
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::dropIdlestAssembly")
            .message("\nDropping the text message assembled longest without a chunk.")
            .attribute("Message Id", mIncomingAssemblies.at(idlest).key)
            .attribute("Assemblies", mIncomingAssemblies.size());
    mIncomingAssemblies.erase(idlest);
    return true;
}

// Common end of all incoming text paths: complete, cut and expired messages alike. The message is
// queued before the notification, so a woken reader finds it.
void Session::deliverTextMessage(ReceivedMessage received)
{
    qor::auto_ptr<TextMessage> message(new TextMessage);
    message->messageId = std::move(received.messageId);
    received.contentType.format(message->contentType);
    message->body = std::move(received.data);
    mIncomingTextMessages.push(std::move(message));
    mIncomingTextMessageNotifier.notify();
}

void Session::fileChunk(qor::auto_ptr<Msrp::Core::Chunk> chunk)
{
    const qor::string id = chunk->messageId;
    // An empty id is given the "not found" index, so each chunk without an id starts a receiver of
    // its own and never joins another file.
    int32_t index = id.empty() ? mIncomingFiles.size() : mIncomingFiles.find_index(id);
    qor::auto_ptr<Msrp::BinaryMessage::Receiver> made;
    Msrp::BinaryMessage::Receiver* receiver = nullptr;
    if (index < mIncomingFiles.size()) {
        receiver = mIncomingFiles.at(index).value.get();
        receiver->deliver(*chunk);
    } else {
        Msrp::BinaryMessage::StorageFactory* storage = mShared.binaryStorage();
        // With nowhere to store files the sender is told to stop, and no transfer is announced.
        if (!storage) {
            mMsrpSession->abortMessage(id);
            return;
        }
        // The constructor takes the first chunk. The transfer is announced right after it, before
        // the check for completion, so a file that fits into one chunk is seen by the user as
        // well.
        made.reset(new Msrp::BinaryMessage::Receiver(*storage, *chunk, mShared.dispatcher()));
        receiver = made.get();
        mIncomingTransfers.push(receiver->transfer());
        mIncomingTransferNotifier.notify();
    }
    // Once finished or failed, no further chunk is wanted and the rest is refused. A receiver that
    // was never put into the map is destroyed on return.
    if (receiver->completed() || receiver->failed()) {
        mMsrpSession->abortMessage(id);
        if (index < mIncomingFiles.size())
            mIncomingFiles.erase(index);
        return;
    }
    // Kept only if more chunks can be matched to it later, which needs an id.
    if (made && !id.empty())
        mIncomingFiles.set(id, std::move(made));
}

void Session::expireTextMessages()
{
    const int64_t limit = int64_t(mSettings.msrp.maxTimeToWaitForMissingChunksInSeconds) * 1000;
    // Runs from the end because an erase moves only the entries behind it, which have been visited
    // already.
    for (int32_t i = mIncomingAssemblies.size(); i-- > 0;) {
        // A setting of 5 seconds gives a limit of 5000 ms, and a message goes once it has waited
        // longer. What arrived of it is delivered rather than lost. The product is formed in 64
        // bits, so a large setting does not overflow.
        if (mIncomingAssemblies.at(i).value->waited() <= limit)
            continue;
        qor::auto_ptr<MemoryReceiver> expired = std::move(mIncomingAssemblies.at(i).value);
        mIncomingAssemblies.erase(i);
        deliverTextMessage(MemoryReceiver::finish(std::move(expired)));
    }
}

// Queues the message and returns its id; the same id comes back in the TextMessageResult, so the
// caller can match the two. The return says nothing about success.
qor::string Session::sendTextMessage(const qor::mime::content_type& type, array_const_ref<char> body)
{
    qor::auto_ptr<Msrp::Core::Chunk> chunk(new Msrp::Core::Chunk);
    Msrp::Core::newMessageId(chunk->messageId);
    chunk->contentType = type;
    chunk->data = body;
    chunk->total = body.size();
    // Copied before the chunk is moved into the queue, after which the local pointer is empty.
    qor::string id = chunk->messageId;
    mOutgoingTextMessages.push(std::move(chunk));
    serveOutgoing();
    awaitTextMessageTransport();
    return id;
}

void Session::sendFile(qor::shared_ptr<Msrp::BinaryMessage::OutgoingTransfer::Shared> transfer)
{
    mOutgoingFiles.push(
        qor::auto_ptr<Msrp::BinaryMessage::Sender>(new Msrp::BinaryMessage::Sender(std::move(transfer))));
    serveOutgoing();
    awaitTextMessageTransport();
}

void Session::awaitTextMessageTransport()
{
    // Between transactions the pending changes make the MSRP session at once; otherwise the end of the
    // transaction does.
    if (mState == State::NotInTransaction && (!mMsrpSession || mMsrpSession->state() == MsrpState::Error))
        handlePendingChanges();
}

void Session::serveOutgoing()
{
    // Until the connection is established everything stays queued; textMessageStateChanged calls
    // again once it is.
    if (!mMsrpSession || mMsrpSession->state() != MsrpState::Established)
        return;
    // Without success reports each request has one outcome: its response, or a failure REPORT.
    if (mTextMessageInFlight.empty() && !mOutgoingTextMessages.empty())
        mTextMessageInFlight = mMsrpSession->sendChunk(*mOutgoingTextMessages.front(), Msrp::Core::ReportMode::No);
    if (mFileChunkInFlight.empty() && !mOutgoingFiles.empty())
        mFileChunkInFlight = mMsrpSession->sendChunk(mOutgoingFiles.front()->chunk(), Msrp::Core::ReportMode::No);
}

bool Session::matchReport(const Msrp::Core::Report& report)
{
    // A response names our transaction, a REPORT the message.
    const auto concerns = [&report](const qor::string& inFlight, const qor::string& messageId) {
        // With nothing in flight no report can match. This keeps a late report from finishing a
        // message that is queued but not yet sent.
        if (inFlight.empty())
            return false;
        if (!report.transactionId.empty())
            return array_const_ref<char>(report.transactionId) == array_const_ref<char>(inFlight);
        return array_const_ref<char>(report.messageId) == array_const_ref<char>(messageId);
    };
    const bool success = successful(report);
    if (!mOutgoingTextMessages.empty() && concerns(mTextMessageInFlight, mOutgoingTextMessages.front()->messageId)) {
        mTextMessageInFlight.clear();
        const qor::auto_ptr<Msrp::Core::Chunk> done = mOutgoingTextMessages.take();
        // Status 0 goes with success and 4 with a failure reported by the other side or the
        // transport; messages given up through failOutgoing carry the status passed in there.
        textMessageResult(done->messageId, success, success ? 0 : 4);
        return true;
    }
    if (!mOutgoingFiles.empty() && concerns(mFileChunkInFlight, mOutgoingFiles.front()->chunk().messageId)) {
        mFileChunkInFlight.clear();
        Msrp::BinaryMessage::Sender& sender = *mOutgoingFiles.front();
        // Copied because take() below destroys the sender that owns it.
        const qor::string messageId = sender.chunk().messageId;
        // A file goes out as a chain of chunks. After each success the same sender prepares the
        // next chunk and stays at the front; returning true makes textMessageReceive call
        // serveOutgoing, which sends it. The user gets one result, after the last chunk or the
        // first failure.
        if (success && sender.chunk().end == Msrp::Core::Continuation::More) {
            sender.prepareNext();
            return true;
        }
        success ? sender.complete() : sender.fail();
        mOutgoingFiles.take();
        textMessageResult(messageId, success, success ? 0 : 4);
        return true;
    }
    return false;
}

// Empties both queues, with one failure result for each message and each file. A file's transfer
// is also told through fail().
void Session::failOutgoing(int32_t status)
{
    while (!mOutgoingTextMessages.empty()) {
        const qor::auto_ptr<Msrp::Core::Chunk> failed = mOutgoingTextMessages.take();
        textMessageResult(failed->messageId, false, status);
    }
    while (!mOutgoingFiles.empty()) {
        const qor::auto_ptr<Msrp::BinaryMessage::Sender> failed = mOutgoingFiles.take();
        failed->fail();
        textMessageResult(failed->chunk().messageId, false, status);
    }
    // Frees both lanes, so later messages can be sent and a late report for a failed one matches
    // nothing.
    mTextMessageInFlight.clear();
    mFileChunkInFlight.clear();
}

void Session::textMessageResult(array_const_ref<char> messageId, bool success, int32_t status)
{
    qor::auto_ptr<TextMessageResult> result(new TextMessageResult);
    result->messageId = qor::string(messageId);
    result->success = success;
    result->status = status;
    mTextMessageResults.push(std::move(result));
    mTextMessageResultNotifier.notify();
}

void Session::setIncomingTransferNotification(qor::auto_ptr<qor::message> message)
{
    mIncomingTransferNotifier.set(std::move(message));
    // Transfers that arrived before a listener was set are announced now; otherwise they would lie
    // unseen until the next file came.
    if (!mIncomingTransfers.empty())
        mIncomingTransferNotifier.notify();
}

// Hands over one transfer per call and an empty pointer when none is waiting, so a caller can loop
// until empty.
qor::auto_ptr<Msrp::BinaryMessage::IncomingTransfer> Session::takeIncomingTransfer()
{
    return mIncomingTransfers.empty() ? qor::auto_ptr<Msrp::BinaryMessage::IncomingTransfer>()
                                      : mIncomingTransfers.take();
}
} // namespace Rtp
