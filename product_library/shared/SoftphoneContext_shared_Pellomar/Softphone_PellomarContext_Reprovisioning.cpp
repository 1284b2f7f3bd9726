#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarContext.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_Management.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_platform.h"

namespace Softphone::Pellomar
{
namespace
{
namespace fs = qor::filesystem2;
using Provisioning::Result;
using Provisioning::Results;

bool isFinal(Result result) noexcept
{
    return result != Result::Initial && result != Result::Pending && result != Result::Success;
}

bool allFinal(const Results& results) noexcept
{
    return isFinal(results.provisioning) && isFinal(results.theme) && isFinal(results.global);
}

// What the engine's callers hear: whether no channel failed.
bool succeeded(const Results& results) noexcept
{
    for (const Result result : {results.provisioning, results.theme, results.global})
        if (result == Result::Failure || result == Result::AppliedWithErrors)
            return false;
    return true;
}

// A fresh result of a periodic check; a NotYet keeps what an earlier check ended with.
void takeResult(Result& kept, Result fresh) noexcept
{
    if (fresh != Result::NotYet || kept == Result::Initial)
        kept = fresh;
}

int32_t unixNow()
{
    return qor::time::unix_timestamp::now().value();
}

// The file's time of change in Unix seconds, now when it cannot be read.
int32_t changedAt(const fs::path& file)
{
    const int64_t microseconds = fs::last_modified(file);
    return microseconds > 0 ? int32_t(microseconds / 1000000) : unixNow();
}

qor::xml::tree& childNamed(qor::xml::tree& parent, qor::array_const_ref<char> name)
{
    const int32_t at = parent.children.find_next(name, -1);
    return at >= 0 ? parent.children[at] : parent.children.add(qor::stable_string::intern(name));
}

// The key's value in the document's "modifications" / "prefKeys", which the application applies over the rest.
void setPrefKeyModification(qor::xml::tree& document, qor::array_const_ref<char> key, const qor::stable_string& value)
{
    childNamed(childNamed(childNamed(document, "modifications"), "prefKeys"), key).text = value;
}
} // namespace

template <typename Base>
void Context<Base>::onPeriodicTimer()
{
    const PrefKeys* keys = productKeys();
    if (keys && mUpdater && !keys->provCode.get().code.empty()) {
        if (mPendingProvisioning) {
            // A document that waits is applied before anything newer is asked for.
            applyDownloadedProvisioning();
            if (mPendingGlobalProvisioning)
                applyDownloadedGlobalProvisioning();
        } else if (mPendingGlobalProvisioning) {
            applyDownloadedGlobalProvisioning();
            takeResult(mResults.provisioning, mUpdater->updateProvisioning(false));
            takeResult(mResults.theme, mUpdater->updateTheme(false));
        } else {
            const Results fresh = mUpdater->update(false);
            takeResult(mResults.provisioning, fresh.provisioning);
            takeResult(mResults.global, fresh.global);
            takeResult(mResults.theme, fresh.theme);
        }
    }
    Base::onPeriodicTimer();
}

template <typename Base>
void Context<Base>::onProvisioningDownloaded(Result result)
{
    onDocumentDownloaded(false, result);
}

template <typename Base>
void Context<Base>::onGlobalProvisioningDownloaded(Result result)
{
    onDocumentDownloaded(true, result);
}

template <typename Base>
void Context<Base>::applyDownloadedProvisioning()
{
    applyDownloadedDocument(false);
}

template <typename Base>
void Context<Base>::applyDownloadedGlobalProvisioning()
{
    applyDownloadedDocument(true);
}

template <typename Base>
void Context<Base>::onDocumentDownloaded(bool global, Result result)
{
    (global ? mResults.global : mResults.provisioning) = result;
    if (result == Result::Success)
        applyDownloadedDocument(global);
    else
        notifyProvisioningResults();
}

template <typename Base>
void Context<Base>::applyDownloadedDocument(bool global)
{
    bool& pending = global ? mPendingGlobalProvisioning : mPendingProvisioning;
    if (!mayApplyProvisioning()) {
        Logging::log(global ? "delaying global reprovisioning...\n" : "delaying reprovisioning...\n");
        pending = true;
        return;
    }
    // Whatever happens the document is dealt with: one that cannot be loaded or saved is not tried again.
    pending = false;
    Result result = Result::AppliedWithErrors;
    const int32_t lastModified =
        changedAt(global ? Provisioning::tempGlobalProvisioningPath() : Provisioning::tempProvisioningPath());
    qor::xml::tree document;
    const PrefKeys* keys = productKeys();
    const bool loaded = global ? Provisioning::Files::loadGlobalProvisioning(document)
                               : Provisioning::Files::loadProvisioning(document);
    if (keys && loaded) {
        if (!global) {
            setPrefKeyModification(document, "provCode", keys->provCode.getString());
            setPrefKeyModification(document, "vqWebPortalType", keys->vqWebPortalType.getString());
        }
        if (global ? Provisioning::Files::commitGlobalProvisioning(document, lastModified)
                   : Provisioning::Files::commitProvisioning(document, lastModified)) {
            const bool applied = global ? this->applyGlobalProvisioning(document) : this->applyProvisioning(document);
            loadUpdaterPeriods();
            if (mUpdater)
                (global ? mUpdater->mLastGlobalCheck : mUpdater->mLastProvisioningCheck) = unixNow();
            result = applied ? Result::Applied : Result::AppliedWithErrors;
        }
    }
    (global ? mResults.global : mResults.provisioning) = result;
    notifyProvisioningResults();
}

template <typename Base>
void Context<Base>::onThemeDownloaded(const qor::filesystem2::path& archive, Result result)
{
    mResults.theme = result;
    if (result == Result::Success) {
        const PrefKeys* keys = productKeys();
        const qor::string prefix = keys ? keys->provCode.get().prefix : qor::string();
        // An archive the theme resources refuse leaves the current theme: nothing new to tell, and a failure to
        // report.
        const bool applied = this->applyThemeFile(prefix, archive);
        if (applied)
            this->onThemeUpdated(prefix);
        else
            result = Result::Failure;
        if (mUpdater)
            mUpdater->mLastThemeCheck = unixNow();
        mResults.theme = applied ? Result::Applied : Result::Failure;
        const qor::string native = archive.to_native();
        fs::remove_file_result::value removed{};
        fs::remove_file(native, &removed);
        if (removed != fs::remove_file_result::success)
            if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry) {
                log.entry->origin.assign("Softphone::Pellomar::Context<Super>::init ProvisioningUpdater");
                log.attribute_formatted("Reason", "Remove cloudTheme.zip failed at %{}\n", native);
            }
    }
    notifyProvisioningResults();
    if (mThemeCallback) {
        const ThemeCallback callback = std::move(mThemeCallback);
        mThemeCallback = {};
        callback(result);
    }
}

template <typename Base>
void Context<Base>::notifyProvisioningResults()
{
    Logging::log(qor::formatted("Provisioning results: provisioning %{}, global-external-provisioning %{}, theme %{}\n",
                                Provisioning::resultName(mResults.provisioning),
                                Provisioning::resultName(mResults.global), Provisioning::resultName(mResults.theme)));
    if ((!mResultsCallback && mProvisioningResultObservers.empty()) || !allFinal(mResults))
        return;
    const Results results = mResults;
    if (mResultsCallback) {
        const ResultsCallback callback = std::move(mResultsCallback);
        mResultsCallback = {};
        callback(results);
    }
    // An observer may remove itself or another one: the walk is over a copy, and asks before each call.
    const qor::array_map<const void*, ResultsCallback> observers = mProvisioningResultObservers;
    for (const auto& observer : observers)
        if (mProvisioningResultObservers.contains(observer.key))
            observer.value(results);
}

template <typename Base>
bool Context<Base>::addProvisioningResultObserver(const void* owner, ResultsCallback observer)
{
    if (mProvisioningResultObservers.contains(owner))
        return false;
    mProvisioningResultObservers.set(owner, std::move(observer));
    return true;
}

template <typename Base>
bool Context<Base>::updateProvisioningNow(ResultsCallback callback)
{
    if (!mUpdater)
        return false;
    mUpdater->cancel();
    Provisioning::Files::removeTempProvisioning();
    Provisioning::Files::removeTempGlobalProvisioning();
    mPendingProvisioning = false;
    mPendingGlobalProvisioning = false;
    mResults = mUpdater->update(true);
    mResultsCallback = std::move(callback);
    // No channel started: no download will report, so the caller hears now.
    if (allFinal(mResults))
        notifyProvisioningResults();
    return mResults.provisioning == Result::Pending || mResults.theme == Result::Pending ||
           mResults.global == Result::Pending;
}

template <typename Base>
bool Context<Base>::updateGlobalProvisioningNow(ResultsCallback callback)
{
    if (!mUpdater)
        return false;
    mPendingGlobalProvisioning = false;
    mResults.provisioning = Result::NotYet;
    mResults.theme = Result::NotYet;
    mResults.global = mUpdater->updateGlobalProvisioning(true);
    mResultsCallback = std::move(callback);
    // Neither started nor running: no download will report, so the caller hears now.
    if (mResults.global != Result::Pending && mResults.global != Result::Busy)
        notifyProvisioningResults();
    return mResults.global == Result::Pending;
}

template <typename Base>
bool Context<Base>::updateThemeNow(ThemeCallback callback)
{
    if (!mUpdater)
        return false;
    mThemeCallback = std::move(callback);
    const Result result = mUpdater->updateTheme(true);
    // A download that could not start will not report: the caller hears its failure now. A running one (Busy)
    // reports when it ends.
    if (result == Result::Failure && mThemeCallback) {
        const ThemeCallback failed = std::move(mThemeCallback);
        mThemeCallback = {};
        failed(result);
    }
    return !isFinal(result);
}

template <typename Base>
bool Context<Base>::updateProvisioningNow(UpdateCallback callback)
{
    return updateProvisioningNow(ResultsCallback([callback = std::move(callback)](Results results) {
        if (callback)
            callback(succeeded(results));
    }));
}

template <typename Base>
bool Context<Base>::updateThemeNow(UpdateCallback callback)
{
    return updateThemeNow(ThemeCallback([callback = std::move(callback)](Result result) {
        if (callback)
            callback(result != Result::Failure);
    }));
}

template <typename Base>
bool Context<Base>::startReprovisioning(qor::callback<void()> done)
{
    return startReprovisioning(ReprovisioningCallback([done = std::move(done)](const ReprovisioningResults&) {
        if (done)
            done();
    }));
}

template <typename Base>
bool Context<Base>::startReprovisioning(ReprovisioningCallback done)
{
    static int32_t lastId = 0;
    const qor::shared_ptr<ReprovisioningSharedData> record = qor::make_shared<ReprovisioningSharedData>();
    record->done = std::move(done);
    record->id = ++lastId;
    mReprovisioningRequests.add(record->id, record);
    return updateProvisioningNow(
        ResultsCallback([this, id = record->id](Results) { onReprovisioningChannelsDone(id); }));
}

template <typename Base>
void Context<Base>::onReprovisioningChannelsDone(int32_t id)
{
    const qor::shared_ptr<ReprovisioningSharedData> record = mReprovisioningRequests.find(id);
    if (!record)
        return;
    mReprovisioningResults = mResults.byChannel();
    PreferenceKeys::Settings* settings = this->mSettings.get();
    record->starting = true;
    if (settings)
        for (const int32_t index : settings->getEnabledAccountIndexes()) {
            qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle> request =
                requestAccountProvisioning(settings->getAccountId(index),
                                           [this, id](Result result) { onExternalProvisioningDone(id, result); });
            // An account without external provisioning, or with a request of it pending, starts nothing: only
            // the requests that started are waited for.
            if (request) {
                ++record->started;
                record->requests.push_back(std::move(request));
            }
        }
    record->starting = false;
    if (record->started == 0)
        mReprovisioningResults.set("external-provisioning", Result::NotAvailable);
    finishReprovisioning(*record);
}

template <typename Base>
qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle>
Context<Base>::requestAccountProvisioning(qor::array_const_ref<char> accountId,
                                          Registrator::AgentWithExternalProvisioning::Completion completion)
{
    Registrator::Agents* agents = this->getAgents();
    const Registrator::AgentBase* agent = agents ? agents->findAgent(accountId) : nullptr;
    if (!agent)
        return {};
    return agents->requestExternalProvisioning(agent->getAccount().getSelector(), std::move(completion));
}

template <typename Base>
void Context<Base>::onExternalProvisioningDone(int32_t id, Result result)
{
    const qor::shared_ptr<ReprovisioningSharedData> record = mReprovisioningRequests.find(id);
    if (!record)
        return;
    // A failure, a Busy or an AppliedWithErrors of an earlier account stays.
    const auto* kept = mReprovisioningResults.find_entry("external-provisioning");
    if (!kept || kept->value == Result::NotModified || kept->value == Result::Applied ||
        kept->value == Result::NotAvailable)
        mReprovisioningResults.set("external-provisioning", result);
    ++record->completed;
    finishReprovisioning(*record);
}

template <typename Base>
void Context<Base>::finishReprovisioning(ReprovisioningSharedData& record)
{
    if (record.starting || record.completed < record.started)
        return;
    const ReprovisioningCallback done = std::move(record.done);
    record.done = {};
    const ReprovisioningResults results = mReprovisioningResults;
    // The record leaves the collection before its caller hears, and lives on until a posted message releases it.
    mReprovisioningRequests.requestComplete(record.id);
    if (done)
        done(results);
}

template void Context<SoftphoneGui::PlatformContext>::onPeriodicTimer();
template void Context<SoftphoneGui::PlatformContext>::onProvisioningDownloaded(Result);
template void Context<SoftphoneGui::PlatformContext>::applyDownloadedProvisioning();
template void Context<SoftphoneGui::PlatformContext>::onGlobalProvisioningDownloaded(Result);
template void Context<SoftphoneGui::PlatformContext>::applyDownloadedGlobalProvisioning();
template void Context<SoftphoneGui::PlatformContext>::onDocumentDownloaded(bool, Result);
template void Context<SoftphoneGui::PlatformContext>::applyDownloadedDocument(bool);
template void Context<SoftphoneGui::PlatformContext>::onThemeDownloaded(const qor::filesystem2::path&, Result);
template void Context<SoftphoneGui::PlatformContext>::notifyProvisioningResults();
template bool Context<SoftphoneGui::PlatformContext>::addProvisioningResultObserver(const void*, ResultsCallback);
template bool Context<SoftphoneGui::PlatformContext>::updateProvisioningNow(ResultsCallback);
template bool Context<SoftphoneGui::PlatformContext>::updateGlobalProvisioningNow(ResultsCallback);
template bool Context<SoftphoneGui::PlatformContext>::updateThemeNow(ThemeCallback);
template bool Context<SoftphoneGui::PlatformContext>::updateProvisioningNow(UpdateCallback);
template bool Context<SoftphoneGui::PlatformContext>::updateThemeNow(UpdateCallback);
template bool Context<SoftphoneGui::PlatformContext>::startReprovisioning(qor::callback<void()>);
template bool Context<SoftphoneGui::PlatformContext>::startReprovisioning(ReprovisioningCallback);
template void Context<SoftphoneGui::PlatformContext>::onReprovisioningChannelsDone(int32_t);
template qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle>
    Context<SoftphoneGui::PlatformContext>::requestAccountProvisioning(
        qor::array_const_ref<char>, Registrator::AgentWithExternalProvisioning::Completion);
template void Context<SoftphoneGui::PlatformContext>::onExternalProvisioningDone(int32_t, Result);
template void Context<SoftphoneGui::PlatformContext>::finishReprovisioning(ReprovisioningSharedData&);
} // namespace Softphone::Pellomar
