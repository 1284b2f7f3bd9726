/*
 * Drives one request by timer and link state: `send` makes an attempt, posts itself again with a
 * longer wait, and gives up once the attempts are spent. The link coming Up runs the same method
 * early, which is why it first cancels the pending timer. Both outcomes end in the completion: an
 * answer calls it directly, a failure through a posted message.
 */
#include "UdpClient/UdpClient_RequestProcessor.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <algorithm>

namespace Softphone::UdpClient
{
RequestProcessor::RequestProcessor(qor::shared_ptr<LinkBase> link, qor::auto_ptr<AbstractPacket> request)
    : mRequest(std::move(request)), mLink(std::move(link))
{
    mLink->addStateListener(this, LinkBase::StateCallback(this, &RequestProcessor::onLinkStateChanged));
}

RequestProcessor::~RequestProcessor()
{
    qor::message_loop::cancel_all_for(this);
    mLink->removeStateListener(this);
    mLink->removeResponseHandler(mRequest->requestId());
}

void RequestProcessor::send()
{
    if (mResendTimer != 0)
        qor::message_loop::cancel(mResendTimer);
    mResendTimer = 0;
    // An answered request is over: the link coming Up again sends nothing and no failure follows.
    if (mAnswered)
        return;
    if (mAttempts < maxAttempts) {
        Logging::log("UdpRequestProcessor\nsending\n");
        if (!mLink->sendPacket(*mRequest))
            Logging::log("UdpRequestProcessor sendPacket failed, retry later\n");
        mLink->addResponseHandler(mRequest->requestId(),
                                  LinkBase::ResponseHandler(this, &RequestProcessor::onResponse));
        // Counted even when the link refused the packet, so a request over a dead link ends as
        // well. The waits grow from 500 to 3000 ms: six attempts give up after 10500 ms if the
        // link does not come Up in between.
        ++mAttempts;
        mResendTimer = qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &RequestProcessor::send)),
            mAttempts * resendStepMs, qor::message::dispatcher::once, this, nullptr);
        return;
    }
    Logging::log("UdpRequestProcessor\nmax resend count reached, cancel\n");
    // The id is not set back to 0, so a link that comes Up after the last attempt posts no second
    // failure.
    if (mFailureMessage == 0)
        mFailureMessage = qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION,
                                  qor::callback<void(qor::string)>(this, &RequestProcessor::reportFailure),
                                  qor::string(mRequest->requestId())),
            0, qor::message::dispatcher::immediate, this, nullptr);
}

void RequestProcessor::reportFailure(qor::string requestId)
{
    // An answer may arrive after this message was posted and before it runs; the failure is then
    // dropped.
    if (mAnswered || mCompletion.empty())
        return;
    const Completion completion = mCompletion;
    completion(std::move(requestId), nullptr);
}

void RequestProcessor::onLinkStateChanged(LinkBase::State::Type state)
{
    if (state == LinkBase::State::Up)
        send();
}

// A second answer, such as one to a resent packet, takes the same path and calls the completion
// again.
void RequestProcessor::onResponse(const AbstractPacket& response)
{
    const qor::string& id = mRequest->requestId();
    if (response.requestId().size() != id.size() || !std::equal(id.begin(), id.end(), response.requestId().begin()))
        return;
    mAnswered = true;
    if (mResendTimer != 0)
        qor::message_loop::cancel(mResendTimer);
    mResendTimer = 0;
    if (mCompletion.empty())
        return;
    // The owner may destroy the processor, and with it `mCompletion`, from inside the call.
    const Completion completion = mCompletion;
    completion(qor::string(id), &response);
}
} // namespace Softphone::UdpClient
