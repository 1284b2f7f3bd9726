/*
 * Reads SIP details from the protocol call and sends location updates through it. Without a
 * protocol call the readers give null or an empty value.
 */
#include "Call/Call_Sip.h"

#include "core/qor_array_ref.h"
#include "siphone/Siphone_Call_Sip.h"

namespace Call
{
const qor::xml::tree* Sip::findSipHeader(qor::array_const_ref<char> name) const
{
    return mCall ? mCall->findSipHeader(name) : nullptr;
}

// The pointer leads into the protocol call, so it must not be kept beyond that call.
const qor::xml::tree* Sip::sipHeaders() const
{
    return mCall ? &mCall->sipHeaders() : nullptr;
}

::Sip::Call::CodeAndPhrase Sip::inviteResponseStatusLine() const
{
    return mCall ? mCall->finalStatusLine() : ::Sip::Call::CodeAndPhrase();
}

qor::string Sip::dialAction() const
{
    const qor::xml::tree* header = findSipHeader("X-Zunt-DialAction");
    return header ? qor::string(header->text) : qor::string();
}

void Sip::sendLocationUpdate()
{
    if (!mCall)
        return;
    if (::Sip::Call* dialog = mCall->sipCall(); dialog && dialog->state() == ::Sip::Call::State::Established) {
        dialog->writeINFO("application/x-location-update", {});
        return;
    }
    // Without an established dialog, a call still waiting for our answer signals ringing again;
    // any other call sends nothing.
    if (protocolCallOffered())
        mCall->ringing();
}
} // namespace Call
