// Contacts as blocks: block ids, blocks with their checksums, block sets, checksum maps, avatar pictures, and the
// contact checksum that tells changed contacts from unchanged ones.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_json_key_order.h"

#include <cstdint>
#include <utility>

namespace NumberRewriting
{
class Context;
class Rewriter;
} // namespace NumberRewriting

// Everything here is a plain value without locking, built on whichever thread its owner uses and handed on by
// transfer of ownership.
namespace Softphone::Contacts
{
// The in-place heap sort that contact checksums and the alphabetical order are defined by: build a max-heap, then
// repeatedly swap the first element with the last of the heap and sift down. Which of two equal elements comes
// first is whatever this leaves, and checksums depend on it, so no other sort stands in for it.
template <typename T, typename Less>
void heapSort(T* items, int32_t count, Less less)
{
    using std::swap;
    const auto siftDown = [&](int32_t root, int32_t end) {
        for (;;) {
            int32_t child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && less(items[child], items[child + 1]))
                ++child;
            if (!less(items[root], items[child]))
                return;
            swap(items[root], items[child]);
            root = child;
        }
    };
    for (int32_t i = count / 2; i-- > 0;)
        siftDown(i, count);
    for (int32_t end = count; end-- > 1;) {
        swap(items[0], items[end]);
        siftDown(0, end);
    }
}

// Byte-wise order of two keys, -1, 0 or 1, the shorter first on a common prefix: inline for the short ids that most
// keys are, where a call to memcmp costs more than the loop.
inline int compareKeyBytes(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept
{
    const int32_t common = a.size() < b.size() ? a.size() : b.size();
    if (common > 16)
        return qor::array_const_ref<char>::compare(a, b);
    for (int32_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace hidden
{
// The sort of heapSortByKey once the keys are known not to ascend already; apart, so that the check that usually
// ends the call stays small where it is inlined.
template <typename T, typename KeyOf>
[[gnu::noinline]] void heapSortUnsortedByKey(qor::array<T>& items, KeyOf& keyOf)
{
    const int32_t count = items.size();
    // The first sixteen bytes of each key, as two big-endian words zero-padded, decide most comparisons without
    // reaching the key itself (sort keys of one family name share their first eight bytes); the whole key settles
    // a tie of both words.
    struct Keyed
    {
        uint64_t head;
        uint64_t next;
        const char* key;
        int32_t size;
        int32_t index;
    };
    qor::array<Keyed> keys;
    keys.reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        const qor::array_const_ref<char> key = keyOf(items[i]);
        keys.emplace_back(Keyed{qor::json::hidden::key_prefix(key), qor::json::hidden::key_prefix(key.slice(8)),
                                key.data(), key.size(), i});
    }
    heapSort(keys.data(), count, [](const Keyed& a, const Keyed& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.next != b.next)
            return a.next < b.next;
        return qor::array_const_ref<char>::compare(qor::array_const_ref<char>(a.key, a.size),
                                                   qor::array_const_ref<char>(b.key, b.size)) < 0;
    });
    qor::array<T> sorted;
    sorted.reserve(count);
    for (const Keyed& keyed : keys)
        sorted.emplace_back(std::move(items[keyed.index]));
    items = std::move(sorted);
}
} // namespace hidden

// The heap sort's order by a text key read once per element (compared byte-wise, the shorter first on a common
// prefix). Elements whose keys already ascend strictly stay where they are, which is the only order the sort could
// leave; otherwise the keys are sorted and the elements moved to their places, as sorting them would have.
template <typename T, typename KeyOf>
void heapSortByKey(qor::array<T>& items, KeyOf keyOf)
{
    const int32_t count = items.size();
    if (count < 2)
        return;
    int32_t unsorted = 1;
    for (qor::array_const_ref<char> previous = keyOf(items[0]); unsorted < count; ++unsorted) {
        const qor::array_const_ref<char> next = keyOf(items[unsorted]);
        if (compareKeyBytes(previous, next) >= 0)
            break;
        previous = next;
    }
    if (unsorted < count)
        hidden::heapSortUnsortedByKey(items, keyOf);
}

struct ContactBlockId;
struct ContactBlockIdOrder;
// Ids in their order, as requested from and answered by the sources.
using ContactBlockIds = qor::array_set<ContactBlockId, ContactBlockIdOrder>;

// One block of a source's division of its contacts into 2^bits blocks by the leading bits of a key. A value.
struct ContactBlockId
{
    // The most bits `allForBits` divides into: 2^24 blocks already hold far more contacts than any source has.
    static constexpr int32_t maxDivisionBits = 24;

    uint32_t value = 0;
    int32_t bits = 0;

    // "%{x}:%{x}" of value and bits, lower-case hexadecimal without leading zeros: "1f:5".
    qor::string toString() const;
    // The text before the first ':' and the text after it, each a signed 32-bit hexadecimal number or else 0;
    // the value is masked to the low (bits & 31) bits, so every text gives a defined id: "5:-1" is {5, -1}
    // (31 bits), "7fffffff:20" is {0, 32} (no bits). Without a ':' the id is {0, 0}.
    static ContactBlockId fromString(qor::array_const_ref<char> text);
    // {0, bits} to {2^bits - 1, bits}; none for negative bits. More than maxDivisionBits raises.
    static ContactBlockIds allForBits(int32_t bits);
    // The block of a contact: the first 2 (bits up to 8), 4 (up to 16) or 8 hexadecimal digits of the key as one
    // big-endian number, shifted right by (4 * digits - bits) & 31. Callers pass 16-digit checksum texts; of a
    // shorter key or one with another character among those digits the digits before it count.
    static ContactBlockId fromHexKey(qor::array_const_ref<char> key, int32_t bits);

    // The value cut to the low (bits & 31) bits, as ids read from text or files are.
    static uint32_t masked(uint32_t value, int32_t bits) noexcept
    {
        return value & ((uint32_t(1) << (uint32_t(bits) & 31u)) - 1u);
    }

    friend bool operator==(const ContactBlockId& a, const ContactBlockId& b) noexcept
    {
        return a.value == b.value && a.bits == b.bits;
    }
};

// The one order of block ids in every sorted container: bits as signed, then value as unsigned. A constant comparator.
struct ContactBlockIdOrder
{
    static bool less(const ContactBlockId& a, const ContactBlockId& b) noexcept
    {
        return a.bits != b.bits ? a.bits < b.bits : a.value < b.value;
    }
};

// The text under the key of a contact (or of one of its elements); empty when it is missing or not a text.
qor::array_const_ref<char> textValue(const qor::json::dict& item, qor::array_const_ref<char> key) noexcept;

// The contact checksum: SHA-1 over the string values of the sorted "contactEntries" (by "entryId"), then of the
// sorted "contactAddresses" (by "addressId"), then of the contact's own string values but "checksum", each in key
// order; its first 16 upper-case hexadecimal digits are stored under "checksum". A "contactEntries" or
// "contactAddresses" that is not an array becomes an empty one, and an element that is not a dictionary an empty
// dictionary; keys, numbers, booleans, nulls and nested values are not hashed.
void computeContactChecksum(qor::json::dict& contact);

// Rewrites the "uri" of every "tel" element of "contactEntries" (made an array, inserted when absent) with the
// rules, storing it only when the rewritten number differs from the address as parsed.
void rewriteContactNumbers(const NumberRewriting::Rewriter& rewriter, const NumberRewriting::Context& context,
                           qor::json::dict& contact);

// The contacts of one block and the block checksum. JSON form: {"checksum": text, "contacts": [records]}. A value; the
// set or storage that holds it owns it, and uses it on its own thread.
struct ContactBlock
{
    qor::array<qor::json::dict> contacts;
    qor::string checksum;

    // Takes over the dictionary's "contacts" (anything but an array reads as none, an element that is not a
    // dictionary as an empty one) and its "checksum" text (anything else reads as empty).
    static ContactBlock fromJson(qor::json::dict&& json);
    // The same from a copy; the caller's dictionary stays as it is.
    static ContactBlock fromJson(const qor::json::dict& json);
    qor::json::dict toJson() const;

    // Sorts the contacts by "contactId" (the heap sort), computes the checksum of every contact whose "checksum"
    // text is empty (of all with `force`), and sets the block checksum: the first 16 upper-case hexadecimal digits
    // of the SHA-1 of the contacts' checksum texts in that order. An empty block's is DA39A3EE5E6B4B0D.
    void computeChecksum(bool force);
};

// Checksum texts by block id. JSON form: [{"blockId": id text, "checksum": text}]. A value, handed between a source and
// the store on the loop thread.
class ContactBlockChecksums : public qor::array_map<ContactBlockId, qor::string, ContactBlockIdOrder>
{
public:
    // An element that is not a dictionary, and a "blockId" or "checksum" that is not a text, read as empty; a
    // repeated id keeps the later checksum.
    static ContactBlockChecksums fromJson(const qor::json::array& json);
    qor::json::array toJson() const;
};

// The blocks of a source by id, each owned by the set. A value that a source's answer hands to the store on the loop
// thread.
class ContactBlockSet : public qor::array_map<ContactBlockId, qor::auto_ptr<ContactBlock>, ContactBlockIdOrder>
{
public:
    ContactBlockSet() noexcept = default;
    ContactBlockSet(ContactBlockSet&&) noexcept = default;
    ContactBlockSet& operator=(ContactBlockSet&&) noexcept = default;
    // Copies are deep and explicit: `clone`.
    ContactBlockSet(const ContactBlockSet&) = delete;
    ContactBlockSet& operator=(const ContactBlockSet&) = delete;

    // The blocks whose ids are in `ids`, in id order: [{"blockId", "checksum", "contacts"}], each contact a copy
    // whose "checksum" is its checksum text or "" when it has none.
    qor::json::array toJson(const ContactBlockIds& ids) const;
    ContactBlockSet clone() const;
    // Every block's checksum as it stands; nothing is recomputed.
    ContactBlockChecksums checksums() const;
    void updateChecksums(bool force);
};

// A contact's picture as a source delivers it and the store keeps it. A value.
struct AvatarImage
{
    enum Type : int32_t
    {
        unknown = 0,
        jpeg = 1,
        png = 2,
    };

    int32_t type = unknown;
    qor::array<unsigned char> data;
    // The avatar key of the contact ("avatar" or "largeAvatar"), which names the picture's file.
    qor::string name;

    // jpeg for FF D8 FF and a byte from E0 up, png for the 8-byte PNG signature, else unknown.
    static int32_t detectType(qor::array_const_ref<unsigned char> bytes) noexcept;
};
} // namespace Softphone::Contacts
