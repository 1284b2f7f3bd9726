#include "Contacts/Contacts_PersistentStorage.h"

#include "Contacts/Contacts_Block.h"
#include "CountryCode/CountryCode_Detector.h"
#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "core/qor_location.h"

#include <utility>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;

// A block with a contact that has no usable "contactId" is not stored at all.
bool hasContactIds(const ContactBlock& block)
{
    for (const qor::json::dict& contact : block.contacts)
        if (textValue(contact, "contactId").empty())
            return false;
    return true;
}

void normalizeChecksums(ContactBlock& block)
{
    for (qor::json::dict& contact : block.contacts)
        contact["checksum"].as_string();
}

// "curi" is what the number is called by: the international form of a "tel" number the detector knows (an unknown
// one keeps its "curi"), the address itself for any other entry.
void normalizePhoneNumbers(ContactBlock& block, CountryCode::Detector* detector)
{
    for (qor::json::dict& contact : block.contacts)
        for (qor::json::value& item : contact["contactEntries"].as_array()) {
            qor::json::dict& entry = item.as_dict();
            const qor::json::value& type = entry["type"];
            const bool tel = type.kind() == qor::json::value_kind::string && view(type.get_string()) == view("tel");
            const qor::string uri = entry["uri"].as_string();
            if (!tel) {
                entry["curi"] = qor::json::value(uri);
                continue;
            }
            if (!detector)
                continue;
            qor::string international = CountryCode::getInternationalNumber(uri, *detector);
            if (!international.empty())
                entry["curi"] = qor::json::value(std::move(international));
        }
}

void stampSource(ContactBlock& block, const qor::string& id)
{
    for (qor::json::dict& contact : block.contacts)
        contact["src"] = qor::json::value(id);
}

view orNull(const qor::string* text)
{
    return text ? view(*text) : view("nullptr");
}

bool namesNoPicture(const ContactBlock& block)
{
    for (const qor::json::dict& contact : block.contacts)
        if (!textValue(contact, "avatar").empty() || !textValue(contact, "largeAvatar").empty())
            return false;
    return true;
}
} // namespace

int32_t PersistentStorage::layoutBits(int32_t count, int32_t contactsPerBlock) noexcept
{
    const int64_t blocks = contactsPerBlock > 0 ? int64_t(count) / contactsPerBlock : 0;
    int32_t bits = 0;
    while (bits < maxLayoutBits && (int64_t(1) << bits) < blocks)
        ++bits;
    return bits;
}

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
    mChains[id].forgetFetch();
    const ContactBlockChecksums known = storedChecksums(storageOf(id));
    ask<int32_t>(id, countQuery, &PersistentStorage::onTotalContactCount,
                 [&](Source::Base& asked, Source::Base::CountCallback reply) {
                     return asked.queryTotalContactCount(known, std::move(reply));
                 });
}

void PersistentStorage::askChecksums(const qor::string& id, const ContactBlockChecksums& known,
                                     const ContactBlockIds& ids)
{
    ask<qor::auto_ptr<ContactBlockChecksums>>(id, checksumsQuery, &PersistentStorage::onChecksumsReceived,
                                              [&](Source::Base& asked, Source::Base::ChecksumsCallback reply) {
                                                  return asked.queryContactChecksums(known, ids, std::move(reply));
                                              });
}

void PersistentStorage::askBlocks(const qor::string& id, const ContactBlockIds& ids)
{
    mChains[id].asked = ids;
    ask<qor::auto_ptr<ContactBlockSet>>(id, blocksQuery, &PersistentStorage::onContactsReceived,
                                        [&](Source::Base& asked, Source::Base::BlocksCallback reply) {
                                            return asked.queryContactBlocks(ids, std::move(reply));
                                        });
}

template <typename... Payload, typename Ask>
void PersistentStorage::ask(const qor::string& id, Query kind, ReplyHandler<Payload...> handler, Ask query)
{
    Source::Base* source = findSource(id);
    if (!source)
        return;
    const uint64_t ticket = ++mLastTicket;
    mChains[id].awaited[kind] = ticket;
    // The callback holds the store weakly: an answer after the store went is only freed.
    qor::callback<void(Source::Base*, Source::RequestResult, Payload...)> reply(
        [alive = qor::weak_ptr<PersistentStorage*>(mLiveness), id, kind, ticket,
         handler](Source::Base*, Source::RequestResult result, Payload... payload) {
            if (const qor::shared_ptr<PersistentStorage*> store = alive.lock())
                (*store)->deliver(id, kind, ticket, handler, result, std::move(payload)...);
        });
    ++mAsking;
    const bool accepted = query(*source, std::move(reply));
    --mAsking;
    // A refused question is never answered.
    if (!accepted)
        if (auto* chain = mChains.find_entry(id); chain && chain->value.awaited[kind] == ticket)
            chain->value.awaited[kind] = 0;
}

template <typename... Payload>
void PersistentStorage::deliver(const qor::string& id, Query kind, uint64_t ticket, ReplyHandler<Payload...> handler,
                                Source::RequestResult result, Payload... payload)
{
    if (mAsking == 0) {
        take(id, kind, ticket, handler, result, std::move(payload)...);
        return;
    }
    mHeldAnswers.post(qor::make_handing_message(
        QOR_LOCATION, qor::callback<void(Payload...)>([this, id, kind, ticket, handler, result](Payload... held) {
            take(id, kind, ticket, handler, result, std::move(held)...);
        }),
        std::move(payload)...));
}

template <typename... Payload>
void PersistentStorage::take(const qor::string& id, Query kind, uint64_t ticket, ReplyHandler<Payload...> handler,
                             Source::RequestResult result, Payload... payload)
{
    // A reply for a source removed meanwhile is freed with its payload.
    if (!findSource(id))
        return;
    RefreshChain& chain = mChains[id];
    // A second answer to one question breaks the sources' contract.
    if (chain.awaited[kind] != ticket) {
        ++mRepeatedAnswers;
        return;
    }
    chain.awaited[kind] = 0;
    (this->*handler)(id, result, std::move(payload)...);
}

bool PersistentStorage::restartIfChanged(const qor::string& id)
{
    RefreshThrottle& throttle = throttleOf(id);
    if (!throttle.pending)
        return false;
    if (throttle.changes < throttle.limit) {
        throttle.pending = false;
        if (Source::Base* source = findSource(id))
            startRefresh(*source);
        return true;
    }
    Logging::log(qor::formatted("Contact Source \"%{}\" keeps changing, stopping updates\n", id));
    return false;
}

void PersistentStorage::onTotalContactCount(const qor::string& id, Source::RequestResult result, int32_t count)
{
    if (restartIfChanged(id) || result.code != Source::RequestResult::success)
        return;
    const int32_t bits = layoutBits(count, mContactsPerBlock);
    FilesystemStorage& storage = storageOf(id);
    if (storage.directAccessSize() == 0) {
        askBlocks(id, ContactBlockId::allForBits(bits));
        return;
    }
    if (storage.blockBits() == bits && count == 0) {
        clearLocked(storage);
        notifyContactsListeners(id);
        return;
    }
    if (storage.blockBits() != bits)
        clearLocked(storage);
    askChecksums(id, storedChecksums(storage), ContactBlockId::allForBits(bits));
}

void PersistentStorage::onChecksumsReceived(const qor::string& id, Source::RequestResult,
                                            qor::auto_ptr<ContactBlockChecksums> checksums)
{
    if (restartIfChanged(id))
        return;
    if (!checksums || checksums->empty()) {
        notifyContactsListeners(id);
        return;
    }
    const int32_t bits = checksums->at(0).key.bits;
    // No layout the store asks for: nothing to compare with.
    if (bits < 0 || bits > maxLayoutBits)
        return;
    Logging::log(qor::formatted("*** checksums received from source %{s} ***\n", id));
    FilesystemStorage& storage = storageOf(id);
    // Only for a layout that was kept: a changed one starts from nothing.
    const bool holdsContacts = storage.directAccessSize() > 0;
    ContactBlockIds fetch;
    ContactBlockIds unlisted;
    ContactBlockChecksums& pictureless = mPicturelessBlocks[id];
    for (const ContactBlockId& block : ContactBlockId::allForBits(bits)) {
        const auto* listed = checksums->find_entry(block);
        const qor::string* received = listed ? &listed->value : nullptr;
        // The storage's checksum map, which holds every block stored or read since opening; a block is read only
        // when it is not there, or for the pictures of an unchanged block that may name some.
        const qor::string storedChecksum = storage.blockChecksum(block);
        const bool isStored = !storedChecksum.empty();
        Logging::log(qor::formatted("%{s}: source %{s}, storage %{s}\n", block.toString(), orNull(received),
                                    orNull(isStored ? &storedChecksum : nullptr)));
        if (received && isStored && view(*received) == view(storedChecksum)) {
            const auto* known = pictureless.find_entry(block);
            if (known && view(known->value) == view(storedChecksum))
                continue;
            if (const ContactBlock* stored = storage.getBlock(block)) {
                queueAvatars(id, *stored);
                if (namesNoPicture(*stored))
                    pictureless.set(block, stored->checksum);
            }
            continue;
        }
        // A stored empty block that the source does not list either is as the source has it.
        if (!received && isStored)
            if (const ContactBlock* stored = storage.getBlock(block); stored && stored->contacts.empty())
                continue;
        fetch.insert(block);
        if (!received && holdsContacts)
            unlisted.insert(block);
    }
    Logging::log("*** checksums ***\n");
    RefreshChain& chain = mChains[id];
    chain.unlisted = std::move(unlisted);
    chain.unlistedBits = bits;
    if (!fetch.empty())
        askBlocks(id, fetch);
    scheduleAvatarWork(id);
}

void PersistentStorage::onContactsReceived(const qor::string& id, Source::RequestResult result,
                                           qor::auto_ptr<ContactBlockSet> blocks)
{
    if (result.code == Source::RequestResult::failure || restartIfChanged(id))
        return;
    ContactBlockSet received = blocks ? std::move(*blocks) : ContactBlockSet();
    blocks.reset();
    FilesystemStorage& storage = storageOf(id);
    const int32_t stored = storage.blockBits();
    const bool holdsContacts = storage.directAccessSize() > 0;
    RefreshChain& kept = mChains[id];
    const ContactBlockIds asked = std::move(kept.asked);
    const ContactBlockIds unlisted = std::move(kept.unlisted);
    const int32_t unlistedBits = kept.unlistedBits;
    kept.forgetFetch();
    const int32_t bits = received.empty() ? stored : received.at(0).key.bits;
    // Blocks of another layout than the stored contacts' would leave those behind under the new layout.
    if (holdsContacts && (received.empty() ? stored != 0 && unlistedBits != stored : bits != stored)) {
        clearLocked(storage);
        notifyContactsListeners(id);
        if (Source::Base* source = findSource(id))
            startRefresh(*source);
        return;
    }
    // Asked for since the checksums left them out and not carried here either: both answers agree they are empty.
    ContactBlockIds emptied;
    if (result.code == Source::RequestResult::success && unlistedBits == bits)
        for (const ContactBlockId& block : unlisted)
            if (!received.contains(block))
                emptied.insert(block);
    Logging::log(qor::formatted("PersistentStorage::onContactsReceived, %{d} blocks\n", received.size()));
    storeReceivedBlocks(id, storage, received, bits, asked, emptied);
    scheduleAvatarWork(id);
    notifyContactsListeners(id);
}

void PersistentStorage::storeReceivedBlocks(const qor::string& id, FilesystemStorage& storage, ContactBlockSet& blocks,
                                            int32_t bits, const ContactBlockIds& asked, const ContactBlockIds& emptied)
{
    qor::thread::mutex::lock hold(storage.updateLock());
    // Sources answer with every block that holds a contact; rewriting the unchanged ones would cost a whole
    // refresh for each change. Read before the update, during which the stored blocks cannot be.
    ContactBlockIds unchanged;
    for (const auto& entry : blocks)
        if (entry.value && !asked.contains(entry.key) && !entry.value->checksum.empty() &&
            view(storage.blockChecksum(entry.key)) == view(entry.value->checksum))
            unchanged.insert(entry.key);
    ContactBlockChecksums& pictureless = mPicturelessBlocks[id];
    storage.beginUpdate();
    for (auto& entry : blocks) {
        if (!entry.value)
            continue;
        ContactBlock& block = *entry.value;
        // Equal checksums, equal contacts: an unchanged block known to name no picture has none to queue.
        const auto* known = unchanged.contains(entry.key) ? pictureless.find_entry(entry.key) : nullptr;
        if (!known || view(known->value) != view(block.checksum))
            queueAvatars(id, block);
        // One layout per storage, and one the index files can hold.
        if (entry.key.bits != bits || bits < 0 || bits > maxLayoutBits || unchanged.contains(entry.key) ||
            !hasContactIds(block))
            continue;
        prepareBlock(id, block);
        if (namesNoPicture(block))
            pictureless.set(entry.key, block.checksum);
        storage.storeBlock(entry.key, std::move(block));
    }
    for (const ContactBlockId& block : emptied) {
        ContactBlock empty;
        empty.computeChecksum(false);
        storage.storeBlock(block, std::move(empty));
    }
    storage.endUpdate();
}

void PersistentStorage::prepareBlock(const qor::string& id, ContactBlock& block) const
{
    normalizeChecksums(block);
    normalizePhoneNumbers(block, mNormalizer.detector());
    mNormalizer.computeSortKeys(block);
    stampSource(block, id);
}

ContactBlockChecksums PersistentStorage::storedChecksums(FilesystemStorage& storage)
{
    ContactBlockChecksums known;
    for (const ContactBlockId& block : ContactBlockId::allForBits(storage.blockBits()))
        known.set(block, storage.blockChecksum(block));
    return known;
}
} // namespace Softphone::Contacts
