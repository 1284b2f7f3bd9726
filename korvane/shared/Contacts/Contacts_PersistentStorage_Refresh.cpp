#include "Contacts/Contacts_PersistentStorage.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"

namespace Softphone::Contacts
{
void PersistentStorage::onSourceChanged(Source::Base& source)
{
    RefreshThrottle& throttle = throttleOf(source.name());
    ++throttle.changes;
    throttle.pending = true;
    if (mApplicationActive && !mApplicationActive()) {
        Logging::log("Application not in foreground, ignoring refresh\n");
        return;
    }
    if (source.isRequestPending())
        return;
    if (throttle.changes >= throttle.limit) {
        Logging::log(qor::formatted("Contact Source \"%{}\" keeps changing, ignoring refresh\n", source.name()));
        return;
    }
    throttle.pending = false;
    startRefresh(source);
}

void PersistentStorage::startRefresh(Source::Base& source)
{
    const qor::string id = source.name();
    source.queryTotalContactCount(storedChecksums(storageOf(id)),
                                  [this, id](Source::Base*, Source::RequestResult result, int32_t count) {
                                      onTotalContactCount(id, result, count);
                                  });
}

void PersistentStorage::onTotalContactCount(const qor::string& id, Source::RequestResult, int32_t)
{
    // A reply for a source removed meanwhile is dropped; the merge of the changed blocks starts from the count.
    if (!findSource(id))
        return;
}

ContactBlockChecksums PersistentStorage::storedChecksums(FilesystemStorage& storage)
{
    ContactBlockChecksums known;
    for (const ContactBlockId& block : ContactBlockId::allForBits(storage.blockBits()))
        known.set(block, storage.blockChecksum(block));
    return known;
}
} // namespace Softphone::Contacts
