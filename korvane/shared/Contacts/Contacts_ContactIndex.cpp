#include "Contacts/Contacts_ContactIndex.h"

#include "Contacts/Contacts_Listeners.h"

#include <cstdint>

namespace Softphone::Contacts
{
ContactIndex::~ContactIndex() = default;

qor::string ContactIndex::reversed(qor::array_const_ref<char> text)
{
    qor::string out;
    out.reserve(text.size());
    for (int32_t i = text.size() - 1; i >= 0; --i)
        out.push_back(text[i]);
    return out;
}

qor::array<ContactIndex::Hit> ContactIndex::search(const qor::array<Term>&)
{
    return {};
}

void ContactIndex::setChangeListener(const void* owner, qor::callback<void()> listener)
{
    mChangeListeners.set(owner, listener);
}

void ContactIndex::removeChangeListener(const void* owner)
{
    mChangeListeners.erase(owner);
}

void ContactIndex::notifyChanged()
{
    notifyEach(mChangeListeners);
}
} // namespace Softphone::Contacts
