// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Account/Registrator_Account.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

#include "Utils/CallManager/CallManager.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"

#include <QString>

#include <functional>

#include <utility>

CallManager::CallManager(QObject* parent) : QObject(parent) {}

CallManager::~CallManager() = default;

void CallManager::setVisibleCallGroupId(const qor::string& id)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        log.message(qor::array_const_ref<char>("CallManager::setVisibleCallGroupId"));
        log.attribute("Old visible ID", mVisibleCallGroupId).attribute("New visible ID", id);
    }
    mVisibleCallGroupId = id;
    // A listener may remove itself or another while the walk runs: each owner is looked up again before its call,
    // so that one removed meanwhile is not called.
    qor::array<const void*> owners;
    owners.reserve(mListeners.size());
    for (const Entry& entry : mListeners)
        owners.push_back(entry.owner);
    for (const void* owner : owners) {
        const int32_t at = lowerBound(owner);
        if (at < mListeners.size() && mListeners[at].owner == owner) {
            const Listener callback = mListeners[at].callback;
            if (callback)
                callback(mVisibleCallGroupId);
        }
    }
}

void CallManager::addVisibleCallGroupListener(const void* owner, Listener callback)
{
    const int32_t at = lowerBound(owner);
    if (at == mListeners.size() || mListeners[at].owner != owner)
        mListeners.insert(at, Entry{owner, {}});
    mListeners[at].callback = std::move(callback);
}

void CallManager::removeVisibleCallGroupListener(const void* owner)
{
    const int32_t at = lowerBound(owner);
    if (at < mListeners.size() && mListeners[at].owner == owner)
        mListeners.erase(at);
}

int32_t CallManager::lowerBound(const void* owner) const noexcept
{
    int32_t low = 0;
    int32_t high = mListeners.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (std::less<const void*>()(mListeners[middle].owner, owner))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool CallManager::isConferencingAvailable()
{
    PreferenceStorage preferences;
    if (!GuiUtils::isOnText(preferences.readString("conferencingEnabled")))
        return false;
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    if (!sdk || !sdk->registration)
        return false;
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    for (const int32_t index : sdk->registration->enabledAccountIndexes()) {
        const qor::string id = sdk->registration->accountIdAt(index);
        const Registrator::Account* account = agents ? agents->findAccount(id) : nullptr;
        if (account && !account->conferencingEnabled)
            return false;
    }
    const qor::optional<qor::string> active = sdk->registration->activeAccountId();
    if (!active || active->empty())
        return false;
    const QString kind = QtText::fromUtf8(preferences.readString("conferencingType"));
    return kind.compare(QStringLiteral("chime"), Qt::CaseInsensitive) == 0 ||
           kind.compare(QStringLiteral("jitsi"), Qt::CaseInsensitive) == 0;
}
