// One text message sent as a SIP MESSAGE outside dialogs and followed to its final answer.
#pragma once

#include "sipua/Sip_Settings.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_TextMessage.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
class TextMessageManager;

// What the engine sees of a message being sent, whichever way it goes. Runs on the engine's loop thread; its sender
// owns it.
class OutgoingTextMessage
{
public:
    enum class State : int32_t
    {
        Trying = 0,
        Delivered = 1,
        Unauthorized = 2,
        Error = 3,
    };

    // The final answer's status code and reason phrase. A value.
    struct CodeAndPhrase
    {
        qor::string code;
        qor::string phrase;
    };

    class Standard;

    OutgoingTextMessage() = default;
    OutgoingTextMessage(const OutgoingTextMessage&) = delete;
    OutgoingTextMessage& operator=(const OutgoingTextMessage&) = delete;
    virtual ~OutgoingTextMessage() = default;

    // "!!!" for a value outside the enumeration.
    static qor::array_const_ref<char> stateName(State state) noexcept;

    virtual State state() = 0;
    // Appends why the message failed, oldest first.
    virtual void error(qor::array<qor::error>& errors) = 0;
    // Posted once on the next state change; replaces and deletes a message armed before.
    virtual void notifyStateChanged(qor::auto_ptr<qor::message> message) = 0;
    virtual void cancelStateChanged() = 0;
    virtual const TextMessage* message() = 0;
    // Of the latest response of any class; both empty before the first.
    virtual const CodeAndPhrase& lastResponseCodeAndPhrase() = 0;
    // The first header of that name (exactly) of the response that ended the exchange, or null.
    virtual const qor::xml::tree* responseHeader(qor::array_const_ref<char> name) = 0;
    virtual const qor::xml::tree& responseHeaders() = 0;
    virtual void toLoggingXml(qor::xml::tree& element) = 0;
};

// The plain MESSAGE: up to three redirections followed, "Delivered" on any 2xx. Owned like every outgoing message; the
// text message manager outlives it.
class OutgoingTextMessage::Standard final : public OutgoingTextMessage
{
public:
    // A fourth redirection response ends the message in an error.
    static constexpr int32_t maxRedirections = 3;

    // Sends the message to its `Contact`; `from`, when set, replaces the account's own address.
    Standard(TextMessageManager& manager, qor::auto_ptr<TextMessage> message, qor::auto_ptr<UriParts> from);
    // A relay-layer unit for the network: from the account, along the account's route whatever the target's host.
    Standard(Shared& agent, qor::auto_ptr<TextMessage> message);
    // Cancels an unfinished request and what the notifier posted.
    ~Standard() override;

    State state() override;
    void error(qor::array<qor::error>& errors) override;
    void notifyStateChanged(qor::auto_ptr<qor::message> message) override;
    void cancelStateChanged() override;
    const TextMessage* message() override;
    const CodeAndPhrase& lastResponseCodeAndPhrase() override;
    const qor::xml::tree* responseHeader(qor::array_const_ref<char> name) override;
    const qor::xml::tree& responseHeaders() override;
    void toLoggingXml(qor::xml::tree& element) override;

private:
    void start();
    qor::auto_ptr<qor::xml::tree> buildRequest(const qor::xml::tree& target);
    void send(qor::auto_ptr<qor::xml::tree> request);
    void onResponse(qor::auto_ptr<qor::xml::tree> response);
    void onError(const qor::error_stack& errors);
    void setState(State state);
    void fail(int32_t code, qor::array_const_ref<char> text, qor::location where);
    // The response's "Headers" become the kept ones.
    void keepHeaders(qor::xml::tree& response);

    Shared::Reference mShared;
    qor::auto_ptr<TextMessage> mMessage;
    qor::auto_ptr<UriParts> mFrom;
    bool mToTargetHost = true;
    CodeAndPhrase mLastResponse;
    qor::xml::tree mResponseHeaders;
    State mState = State::Trying;
    qor::array<qor::error> mErrors;
    qor::message::notifier mStateChanged;
    uint32_t mNextSeq = 1;
    int32_t mRedirectionCount = 0;
    qor::auto_ptr<Shared::ClientRequestId> mRequestId;
};
} // namespace Sip
