// The root's security sub-interface, which writes each call's media security into its event, with the ZRTP
// sub-interface it owns.
#include "Interface/Softphone_Implementation.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Repository.h"
#include "core/qor_hex.h"

#include <utility>

namespace Softphone
{
namespace
{
using Call::CallEventPointer;
using MediaStatus = Rtp::Session::SecurityStatus;

// Null for a number outside 0 to 2, so that medium() leaves the entry out instead of naming a
// wrong state: 3 gives no "state" at all.
const char* stateName(int32_t state) noexcept
{
    switch (state) {
    case 0:
        return "Unencrypted";
    case 1:
        return "KeyExchange";
    case 2:
        return "Encrypted";
    default:
        return nullptr;
    }
}

// Null for any method not listed, which makes medium() omit "keyExchange" in the same way.
const char* keyExchangeName(Rtp::KeyExchange method) noexcept
{
    switch (method) {
    case Rtp::KeyExchange::Dtls:
        return "DTLS";
    case Rtp::KeyExchange::Zrtp:
        return "ZRTP";
    case Rtp::KeyExchange::Sdes:
        return "SDES";
    default:
        return nullptr;
    }
}

qor::json::value boolean(bool flag)
{
    qor::json::value made;
    made.as_bool() = flag;
    return made;
}

qor::string remoteZid(const MediaStatus& status)
{
    Rtp::Bridge::Zrtp::Zid zid;
    Call::CallWithSecurity::remoteZid(status, zid);
    // The size is that of the whole array, so the text has two hex digits for each byte, zero
    // bytes included.
    return qor::to_hex_string(qor::array_const_ref<unsigned char>(zid, sizeof(zid)), false);
}

// Builds from the inside out: each inner dictionary is filled completely and then moved into its
// parent, so nothing may be added to it after the move.
qor::json::value medium(const MediaStatus& status)
{
    qor::json::dict out;
    out["active"] = boolean(status.active != 0);
    if (const char* state = stateName(status.state))
        out["state"] = state;
    if (const char* method = keyExchangeName(status.keyExchange))
        out["keyExchange"] = method;
    qor::json::dict suite;
    suite["name"] = status.name;
    suite["description"] = status.description;
    out["cipherSuite"] = qor::json::value(std::move(suite));
    qor::json::dict cache;
    cache["mismatch"] = boolean(status.mismatch);
    cache["flags"].as_int64() = status.flags;
    // Written for every medium, whatever its key exchange, so a reader should look at
    // "keyExchange" before giving these entries a meaning.
    qor::json::dict zrtp;
    zrtp["cache"] = qor::json::value(std::move(cache));
    zrtp["mitm"] = boolean(status.mitm);
    zrtp["pbxEnrollment"] = boolean(status.pbxEnrollment);
    zrtp["remoteZid"] = remoteZid(status);
    zrtp["confirmInfoValid"] = boolean(status.confirmInfo.valid);
    zrtp["confirmInfoFromMitmValid"] = boolean(status.confirmInfoFromMitm.valid);
    zrtp["confirmInfoSas"] = status.confirmInfo.sas;
    zrtp["confirmInfoFromMitmSas"] = status.confirmInfoFromMitm.sas;
    out["zrtp"] = qor::json::value(std::move(zrtp));
    return qor::json::value(std::move(out));
}
} // namespace

Implementation::Security::Security(Implementation& root) : SubInterface(root, "security")
{
    // Made before the observer is added, so the sub-interface is complete by the time a media
    // status can be reported.
    zrtp = qor::auto_ptr<Instance::Security::ZRTP>(new ZRTP(root));
    if (Call::Repository* calls = context().getCallRepository())
        calls->addMediaStatusObserver(this, Call::Repository::EventObserver(this, &Security::onMediaStatusChanged));
}

// The repository holds a callback bound to this object, and this removal keeps it from being
// called after the object is gone.
Implementation::Security::~Security()
{
    if (Call::Repository* calls = context().getCallRepository())
        calls->removeMediaStatusObserver(this);
}

// Both media are present in the result, a call without video included; "active" tells whether one
// is in use.
qor::json::value Implementation::Security::attribute(const Call::CallWithSecurity::Status& status)
{
    qor::json::dict both;
    both["audio"] = medium(status.audio);
    both["video"] = medium(status.video);
    return qor::json::value(std::move(both));
}

void Implementation::Security::onMediaStatusChanged(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    Call::Base* call = event && calls ? calls->find(*event) : nullptr;
    const Call::CallWithSecurity* security = call ? call->security() : nullptr;
    // A null event, a missing repository, a call no longer found and a call without security all
    // end here, with the event unchanged and nobody told.
    if (!security)
        return;
    // Written first, replacing any earlier value, so that the observer finds the new status in the
    // event it receives. The bridge controller is told in between.
    event->properties["security"] = attribute(security->securityStatus());
    if (Rtp::Bridge::ControllerBase* controller = context().getBridgeController())
        controller->callStateChanged(*call);
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onSecurityStatusChanged(event); }, [] {},
        "handling a security change");
}

Implementation::Security::ZRTP::ZRTP(Implementation& root) : SubInterface(root, "zrtp") {}

// Looks the call up anew from its event each time, so no pointer to a call is kept. Null covers a
// null event, an unknown call and a call without security, and the methods below turn it into
// false or an empty name.
Call::CallWithSecurity* Implementation::Security::ZRTP::find(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    Call::Base* call = event && calls ? calls->find(*event) : nullptr;
    return call ? call->security() : nullptr;
}

bool Implementation::Security::ZRTP::confirmSas(const CallEventPointer& event)
{
    Call::CallWithSecurity* security = find(event);
    return security && security->confirmSecurity();
}

bool Implementation::Security::ZRTP::isSasConfirmed(const CallEventPointer& event)
{
    const Call::CallWithSecurity* security = find(event);
    // False can mean that the code is not confirmed or that there is no such call; the two are not
    // told apart.
    return security && security->isSecurityConfirmed();
}

bool Implementation::Security::ZRTP::setPeerVerified(const CallEventPointer& event, bool verified)
{
    Call::CallWithSecurity* security = find(event);
    return security && security->setPeerVerified(verified);
}

bool Implementation::Security::ZRTP::toggleCacheMark(const CallEventPointer& event)
{
    Call::CallWithSecurity* security = find(event);
    return security && security->switchPeerTrust();
}

bool Implementation::Security::ZRTP::wasCacheMarkToggled(const CallEventPointer& event)
{
    const Call::CallWithSecurity* security = find(event);
    return security && security->wasPeerTrustSwitched();
}

qor::string Implementation::Security::ZRTP::peerName(const CallEventPointer& event)
{
    const Call::CallWithSecurity* security = find(event);
    // An empty name likewise stands for a call that was not found.
    return security ? security->peerName() : qor::string();
}

bool Implementation::Security::ZRTP::setPeerName(const CallEventPointer& event, qor::array_const_ref<char> name)
{
    Call::CallWithSecurity* security = find(event);
    return security && security->setPeerName(name);
}

void Implementation::Security::ZRTP::resetCache()
{
    // Belongs to the context, not to one call, so it takes no event and needs no call to exist.
    context().resetZrtpCache();
}
} // namespace Softphone
