#include "Registrator/Softphone_SubscriptionManager.h"

#include "Account/Registrator_Account.h"

#include <utility>

namespace Softphone::Subscription
{
Manager::AgentBridge::~AgentBridge() = default;

Manager::Entry::Entry(Manager& manager, qor::shared_ptr<AgentBridge> bridge, Request request, DataCallback data,
                      StateCallback state)
    : mManager(&manager),
      mBridge(std::move(bridge)),
      mRequest(std::move(request)),
      mData(std::move(data)),
      mState(std::move(state))
{
}

Manager::Entry::~Entry()
{
    if (mManager)
        mManager->remove(*this);
}

Manager::~Manager()
{
    for (Entry* entry : mEntries)
        entry->mManager = nullptr;
}

qor::shared_ptr<Manager::AgentBridge> Manager::findBridge(qor::array_const_ref<char> accountId) const
{
    for (const Entry* entry : mEntries) {
        const Registrator::Account* account = entry->mBridge->account();
        if (account && qor::array_const_ref<char>(account->id) == accountId)
            return entry->mBridge;
    }
    return {};
}

Manager::Handle Manager::addSubscription(qor::shared_ptr<AgentBridge> bridge, Request request, DataCallback data,
                                         StateCallback state)
{
    if (!bridge || request.event.empty())
        return {};
    Handle entry =
        qor::make_shared<Entry>(*this, std::move(bridge), std::move(request), std::move(data), std::move(state));
    mEntries.push_back(entry.get());
    return entry;
}

void Manager::reset(Entry& entry, ResetType type)
{
    entry.mResets.push_back(type);
}

void Manager::subscribe(Entry& entry)
{
    ++entry.mSubscribes;
}

void Manager::remove(Entry& entry) noexcept
{
    for (int32_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i] == &entry) {
            mEntries.erase(i);
            return;
        }
}
} // namespace Softphone::Subscription
