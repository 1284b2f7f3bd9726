/*
 * Decides on each periodic check whether the account's external provisioning is due, fetches it
 * from the source its URL and type select, and applies what came back. A run only leaves a tagged
 * tree in mPendingResult; a check applies it once the engine allows, which may be several checks
 * later. Until then no further run starts. A request is tracked twice: mRequested says that no run
 * has taken it up yet, mPendingRequest that its completion has not been called. Success count,
 * last failure time and back-off together decide when an unrequested run may start.
 */
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"

#include "Account/Account_Xml.h"
#include "Account/Registrator_Account.h"
#include "Blf/Blf_Sources.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/Provisioning_ExternalAccount.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LuaScript.h"
#include "core/qor_format.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "net/qor_net_communicator2.h"

#include <atomic>
#include <limits>
#include <utility>

namespace Registrator
{
namespace
{
using Softphone::Provisioning::Result;
using text = qor::array_const_ref<char>;

constexpr text luaScheme = "lua://";

// Shared by all agents of the process and incremented before use, so the first request gets serial
// 1 and 0 remains the value of a record not yet numbered.
std::atomic<uint32_t> requestSerial{0};

// 0 unless the whole text is a decimal in the signed 32-bit range.
int32_t int32Of(text value) noexcept
{
    int64_t number = 0;
    qor::array_const_ref<char> rest;
    if (!qor::parse_signed_decimal(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   value, &rest) ||
        !rest.empty())
        return 0;
    return int32_t(number);
}

text propertyOf(const qor::xml::tree& element, text key) noexcept
{
    return element.children.get(key).text;
}

// An incoming "blf" list becomes the "extProv" sources of a copy of the account's own busy-lamp entries, which
// then take its place with the source "system", so that the entries of the other sources stay.
void syncProvisionedBlf(const qor::xml::tree& account, qor::xml::tree& incoming)
{
    // A result without a "blf" element leaves the account's busy-lamp entries alone.
    const int32_t at = incoming.children.find_next("blf", -1);
    if (at < 0)
        return;
    // This is a copy, so the account passed in stays unchanged; the merged list reaches it only
    // when the incoming tree is applied.
    qor::xml::tree blf = account.children.get("blf");
    if (Softphone::BlfSources::syncProvisionedUris(incoming.children[at], blf))
        Softphone::Mergeable::mergeTree(incoming, blf, Softphone::Mergeable::Source::system(),
                                        Softphone::Mergeable::Filter::AllAllowed());
}

bool isLua(text url) noexcept
{
    // The length is tested first, so that a URL shorter than the six characters of the scheme is
    // not sliced past its end.
    return url.size() >= luaScheme.size() && url.slice(0, luaScheme.size()) == luaScheme;
}

// The host part of a "lua://" address: up to its first "/".
text scriptNameOf(text url) noexcept
{
    // Callers must have checked isLua first, since the scheme's length is cut off unconditionally.
    // A remainder of "main/x" gives "main"; one without a slash is taken whole.
    const text rest = url.slice(luaScheme.size());
    int32_t end = 0;
    while (end < rest.size() && rest[end] != '/')
        ++end;
    return rest.slice(0, end);
}
} // namespace

AgentWithExternalProvisioning::RequestHandle::~RequestHandle()
{
    // Only the completion is cleared. The part still holds the shared record, so the request stays
    // pending, and blocks another, until a run or a check ends it.
    mShared->completion = {};
}

AgentWithExternalProvisioning::AgentWithExternalProvisioning(AgentBase& agent) : mAgent(agent) {}

AgentWithExternalProvisioning::~AgentWithExternalProvisioning()
{
    // A request still pending is let go without calling its completion. Its handle may outlive the
    // part, because it holds its own share of the record.
    mPendingResult.reset();
    mPendingRequest = {};
    mBsftAgent.reset();
    mWebAgent.reset();
}

qor::auto_ptr<AgentWithExternalProvisioning::RequestHandle>
AgentWithExternalProvisioning::requestExternalProvisioning(Completion completion)
{
    if (mPendingRequest)
        return {};
    mPendingRequest = qor::make_shared<RequestHandle::Shared>();
    mPendingRequest->completion = std::move(completion);
    mPendingRequest->serial = ++requestSerial;
    mPendingRequest->owner = this;
    // The run is not started here but by the next periodic check, so the completion is not called
    // before the caller has its handle.
    mRequested = true;
    return qor::auto_ptr<RequestHandle>(new RequestHandle(mPendingRequest));
}

qor::xml::tree* AgentWithExternalProvisioning::storedAccount() const
{
    // Looked up anew on each use instead of being cached; null when there are no settings or they
    // do not hold this account.
    PreferenceKeys::Settings* settings = mAgent.getContext().getSettings();
    return settings ? settings->findAccount(mAgent.getId()) : nullptr;
}

void AgentWithExternalProvisioning::periodicProvisioningCheck()
{
    // A request that no run can answer ends at once instead of blocking every later one.
    if (mRequested) {
        const qor::xml::tree* element = storedAccount();
        if (mAgent.getAccount().extProv.url.empty() || !element || Softphone::Account::Xml(*element).isImported()) {
            mRequested = false;
            complete(Result::Failure);
        }
    }
    // A Lua script leaves its result before start returns, so that result can be applied in this
    // same check; web and BroadSoft answers arrive through their callbacks.
    if (shouldStart())
        start();
    if (!mPendingResult)
        return;
    Softphone::Engine& context = mAgent.getContext();
    // The result is kept and tried again on the next check.
    if (!context.canApplyProvisioning())
        return;
    const qor::xml::tree* element = storedAccount();
    if (!element)
        return;
    // The changes go into a copy, and only a successful apply hands that copy to the engine.
    Softphone::Account::Xml copy(*element);
    syncProvisionedBlf(copy, *mPendingResult);
    if (Softphone::Provisioning::applyExternalAccount(context, copy, *mPendingResult, mPendingModified, true)) {
        context.trackAccountUpdate(copy);
        if (AgentController* controller = mAgent.getController())
            controller->updateAll();
        complete(Result::Applied);
    } else {
        complete(Result::AppliedWithErrors);
    }
    // The result is discarded after a failed apply too, so the same tree is not applied again on
    // every check.
    mPendingResult.reset();
}

bool AgentWithExternalProvisioning::isRunning() const noexcept
{
    return (mWebAgent && mWebAgent->isRunning()) || (mBsftAgent && mBsftAgent->isBusy());
}

bool AgentWithExternalProvisioning::shouldStart() const
{
    const Account& account = mAgent.getAccount();
    if (account.extProv.url.empty())
        return false;
    if (isRunning())
        return false;
    if (mPendingResult)
        return false;
    const qor::xml::tree* element = storedAccount();
    if (!element || Softphone::Account::Xml(*element).isImported())
        return false;
    // A request passes over the back-off and the interval below, but not over the checks above: a
    // run in progress or a waiting result still holds it back.
    if (mRequested)
        return true;
    // This stands before the first-use test, so a source that has never answered is not asked
    // again on every check while its back-off lasts.
    if (mLastFailureTime != 0 && qor::time::absolute_time::now() - mLastFailureTime < double(mBackoffSeconds))
        return false;
    if (mSuccessCount == 0)
        return true;
    if (account.extProvInterval == 0)
        return false;
    // A missing or unreadable date reads as 0, which makes the run due. The comparison is strict:
    // with an interval of 3600 and a last date of 1000000, the run is due at 1003601, not at
    // 1003600.
    const int64_t last = int32Of(propertyOf(*element, "lastExtProvDate"));
    return int64_t(account.extProvInterval) < qor::time::unix_seconds_now() - last;
}

void AgentWithExternalProvisioning::start()
{
    // Cleared before the run, or the check after it would start a second one for the same request.
    // The completion stays in mPendingRequest until complete is called.
    mRequested = false;
    const qor::xml::tree* element = storedAccount();
    if (!element) {
        complete(Result::Failure);
        return;
    }
    const Account& account = mAgent.getAccount();
    if (isLua(account.extProv.url)) {
        startLuaScript(*element);
        return;
    }
    const int32_t lastModified = int32Of(propertyOf(*element, "lastExtProvMod"));
    qor::network::communicator2& network = mAgent.getContext().getAgentContext();
    bool started = false;
    if (account.extProvTypeBroadsoft) {
        if (!mBsftAgent)
            mBsftAgent =
                qor::auto_ptr<Softphone::Provisioning::BsftExtProvAgent>(new Softphone::Provisioning::BsftExtProvAgent(
                    network, account.extProv, account.bsftDeviceProfile, account.bsftConfigFileName));
        else
            mBsftAgent->setRequest(account.extProv);
        mBsftAgent->lastModified = lastModified;
        started = mBsftAgent->start(
            Softphone::Provisioning::BsftExtProvAgent::Callback(this, &AgentWithExternalProvisioning::onBsftResult),
            *element);
    } else {
        if (!mWebAgent)
            mWebAgent = qor::auto_ptr<Softphone::WebService::Agent>(
                new Softphone::WebService::Agent(network, account.extProv, mAgent.getId()));
        else
            mWebAgent->setRequest(account.extProv, mAgent.getId());
        mWebAgent->mIfModifiedSince = lastModified;
        started = mWebAgent->start(
            Softphone::WebService::Agent::Completion(this, &AgentWithExternalProvisioning::onWebResponse));
    }
    if (!started)
        complete(Result::Failure);
}

void AgentWithExternalProvisioning::startLuaScript(const qor::xml::tree& element)
{
    Softphone::Engine& context = mAgent.getContext();
    const qor::stable_string& applicationId = context.getApplicationId();
    qor::string script;
    if (!Softphone::LuaScript::readBundledScript(applicationId, scriptNameOf(mAgent.getAccount().extProv.url),
                                                 script)) {
        complete(Result::Failure);
        return;
    }
    // Counted before the script runs, so a script that returns nothing is not started again as a
    // first use.
    ++mSuccessCount;
    Softphone::LuaScript::AppInfo app = Softphone::LuaScript::appInfoOf(context);
    app.preference = PreferenceKeys::findKeyText;
    // The id is captured by reference, which is enough because the callback's holder is local to
    // this function.
    app.readScript = [&applicationId](text name, qor::string& out) {
        return Softphone::LuaScript::readBundledScript(applicationId, name, out);
    };
    mPendingResult.reset();
    mPendingModified = 0;
    if (qor::auto_ptr<qor::xml::tree> result = Softphone::LuaScript::runExternalProvisioning(app, script, element)) {
        mPendingResult = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
        Softphone::Mergeable::assignTagged(*mPendingResult, *result, Softphone::Mergeable::Source::extProv());
    } else {
        complete(Result::Failure);
    }
}

void AgentWithExternalProvisioning::onWebResponse(Softphone::WebService::Response& response)
{
    const text status = response.getStatusCode();
    // A 304 counts as a success: the source answered, and the stored account is still current.
    if ((!status.empty() && status[0] == '2') || status == text("304")) {
        mLastFailureTime = 0;
        ++mSuccessCount;
        if (status == text("304")) {
            markNotModified();
            complete(Result::NotModified);
            return;
        }
        const qor::xml::tree* element = Softphone::Provisioning::accountElementOf(response.toXml());
        if (!element) {
            complete(Result::Failure);
            return;
        }
        mPendingResult = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
        Softphone::Mergeable::assignTagged(*mPendingResult, *element, Softphone::Mergeable::Source::extProv());
        mPendingModified = response.getLastModified();
        // The request is not completed here; the periodic check does that once it has applied the
        // result.
        return;
    }
    complete(Result::Failure);
    // No status, 404 or 503 waits 3600 seconds, while a 302, for example, waits only 60.
    if (status.empty() || status[0] == '4' || status[0] == '5')
        fail(failureBackoffSeconds);
    else
        fail(otherFailureBackoffSeconds);
}

void AgentWithExternalProvisioning::onBsftResult(Softphone::Provisioning::BsftExtProvAgent::Result::Type type,
                                                 const qor::xml::tree& tree)
{
    using Type = Softphone::Provisioning::BsftExtProvAgent::Result::Type;
    switch (type) {
    case Type::Updated:
        mLastFailureTime = 0;
        ++mSuccessCount;
        mPendingResult = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
        Softphone::Mergeable::assignTagged(*mPendingResult, tree, Softphone::Mergeable::Source::extProv());
        // Kept with the result so that both are applied together.
        mPendingModified = mBsftAgent ? mBsftAgent->lastModified : 0;
        return;
    case Type::NotModified:
        mLastFailureTime = 0;
        ++mSuccessCount;
        markNotModified();
        complete(Result::NotModified);
        return;
    case Type::Failed:
        complete(Result::Failure);
        return;
    case Type::Rejected:
        fail(failureBackoffSeconds);
        complete(Result::Failure);
        return;
    }
    mLastFailureTime = 0;
    ++mSuccessCount;
}

void AgentWithExternalProvisioning::markNotModified()
{
    qor::xml::tree* element = storedAccount();
    if (!element)
        return;
    // shouldStart measures the interval from this date, so an unchanged source is next asked a
    // full interval from now. The settings exist here, since storedAccount found the account in
    // them.
    Softphone::Mergeable::mergeValue(*element, "lastExtProvDate", qor::formatted("%{}", qor::time::unix_seconds_now()),
                                     Softphone::Mergeable::Source::system(),
                                     Softphone::Mergeable::Filter::AllAllowed());
    mAgent.getContext().getSettings()->save();
}

void AgentWithExternalProvisioning::fail(int32_t backoffSeconds)
{
    // Only the start and length are stored; shouldStart does the comparison. A later success sets
    // the time to 0, which switches the back-off off whatever its length.
    mLastFailureTime = qor::time::absolute_time::now();
    mBackoffSeconds = backoffSeconds;
}

void AgentWithExternalProvisioning::complete(Result result)
{
    // The request is taken out before the completion runs, so the completion may make a new
    // request at once, and a second call to complete finds nothing to answer.
    qor::shared_ptr<RequestHandle::Shared> request = std::move(mPendingRequest);
    mPendingRequest = {};
    if (request && request->completion) {
        // A copy is called because the completion may drop its handle, whose destructor clears the
        // shared one while it would still be running.
        Completion completion = request->completion;
        completion(result);
    }
}
} // namespace Registrator
