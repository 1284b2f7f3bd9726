#include "Contacts/Contacts_PersistentStorage.h"

namespace Softphone::Contacts
{
const qor::json::dict* PersistentStorage::findContact(qor::array_const_ref<char>, qor::array_const_ref<char>) const
{
    return nullptr;
}
} // namespace Softphone::Contacts
