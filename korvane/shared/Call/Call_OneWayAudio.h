// The part of a protocol call that reports one-way audio when the call is hung up.
#pragma once

#include "Call/Call_Base.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

namespace Call
{
// Reports a call that was established for more than 4 s, not held by the peer, sent packets and received none.
// Main thread; a part of its protocol call, which it points to.
class CallWithOneWayAudio
{
public:
    using Report = qor::callback<void(const qor::string& accountId, const CallEventPointer& event)>;

    explicit CallWithOneWayAudio(Base& call) noexcept : mCall(call) {}
    CallWithOneWayAudio(const CallWithOneWayAudio&) = delete;
    CallWithOneWayAudio& operator=(const CallWithOneWayAudio&) = delete;
    virtual ~CallWithOneWayAudio();

    // Called from the call's hang-up while its media show media: stores the indications, then posts the report
    // when the call qualifies.
    void check(bool firstIndication, bool secondIndication);
    // The repository's listener.
    void armReport(Report report) { mReport = std::move(report); }
    bool firstIndication() const noexcept { return mFirst; }
    bool secondIndication() const noexcept { return mSecond; }

private:
    Base& mCall;
    Report mReport;
    bool mFirst = false;
    bool mSecond = false;
    qor::message::sender mSender;
};
} // namespace Call
