// The synchronisation of the user's contacts with the provider's contact service, and what it is made with.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_string.h"

namespace Softphone::Contacts
{
// The contact service's settings: six texts, whose meaning the contact piece gives, and whether the sync is
// configured at all.
struct SyncSettings
{
    qor::string texts[6];
    bool configured = false;
};

// Made by the engine context's createContactSync and owned by it; used on the main thread. It tells the listeners
// that its owners registered, keyed by their addresses, when the contacts changed.
class TessaronContactSync
{
public:
    using Listener = qor::callback<void()>;

    virtual ~TessaronContactSync() = default;

    // Keyed by the registering object's own address: set and remove with the same pointer.
    void setListener(const void* owner, const Listener& listener) { mListeners.set(owner, listener); }
    void removeListener(const void* owner) { mListeners.erase(owner); }

private:
    qor::owner_callback_map<void()> mListeners;
};
} // namespace Softphone::Contacts
