#include "Contacts/Contacts_Block.h"

#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_check.h"
#include "crypto/qor_hash_sha1.h"
#include "text/qor_dialable_address.h"

#include <cstring>

namespace Softphone::Contacts
{
namespace
{
const char checksumKey[] = "checksum";
const char contactsKey[] = "contacts";
const char blockIdKey[] = "blockId";
// A checksum text is this many digits of the SHA-1.
constexpr int32_t checksumDigits = 16;

qor::array_const_ref<unsigned char> bytesOf(qor::array_const_ref<char> text) noexcept
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A key text as json::key gives its first sixteen bytes, so that a key of the same length matches it with two
// comparisons of words where a byte loop would walk both texts.
class ShortKey
{
public:
    explicit ShortKey(qor::array_const_ref<char> text) noexcept
        : mText(text),
          mFirst(qor::json::hidden::key_prefix(text)),
          mSecond(qor::json::hidden::key_prefix(text.slice(8)))
    {
    }

    qor::array_const_ref<char> text() const noexcept { return mText; }

    bool matches(const qor::json::key& key) const noexcept
    {
        if (key.size() != mText.size())
            return false;
        if (mText.size() > 16)
            return qor::array_const_ref<char>(key) == mText;
        uint64_t first = 0;
        uint64_t second = 0;
        key.order_words(first, second);
        return first == mFirst && second == mSecond;
    }

    // Whether the key orders after the text, as a dictionary orders its keys (bytes unsigned, the shorter first).
    bool orderedBefore(const qor::json::key& key) const noexcept
    {
        uint64_t first = 0;
        uint64_t second = 0;
        key.order_words(first, second);
        if (first != mFirst)
            return first > mFirst;
        if (second != mSecond)
            return second > mSecond;
        // Alike in sixteen zero-padded bytes: past them, or else the longer one orders after.
        if (mText.size() > 16)
            return qor::array_const_ref<char>::compare(key, mText) > 0;
        return key.size() > mText.size();
    }

private:
    qor::array_const_ref<char> mText;
    uint64_t mFirst;
    uint64_t mSecond;
};

// The value's array or text, made one when it is not; the usual case, where it already is, takes no call. The
// getters give this very value's payload, and the value is not const.
qor::json::array& arrayOf(qor::json::value& value) noexcept
{
    return value.kind() == qor::json::value_kind::array ? const_cast<qor::json::array&>(value.get_array())
                                                        : value.as_array();
}

qor::string& stringOf(qor::json::value& value) noexcept
{
    return value.kind() == qor::json::value_kind::string ? const_cast<qor::string&>(value.get_string())
                                                         : value.as_string();
}

// Made once, at start-up: built where they are used, their lengths and words would be worked out on every call.
const ShortKey entriesKey("contactEntries");
const ShortKey addressesKey("contactAddresses");
const ShortKey storedChecksumKey(checksumKey);
const ShortKey entryIdKey("entryId");
const ShortKey addressIdKey("addressId");

// The text under a key of an entry or address, which have few: a walk that compares lengths first beats the
// bisection.
qor::array_const_ref<char> textOfSmall(const qor::json::dict& item, const ShortKey& key) noexcept
{
    if (item.size() > 8)
        return textValue(item, key.text());
    for (const qor::json::dict::entry& entry : item)
        if (key.matches(entry.key))
            return entry.value.kind() == qor::json::value_kind::string
                       ? qor::array_const_ref<char>(entry.value.get_string())
                       : qor::array_const_ref<char>();
    return {};
}

// The texts of one checksum, gathered before they are hashed: SHA-1 then reads each block well after its bytes were
// written, where hashing text by text would load every block right behind the small copies into it, which stalls.
class ChecksumInput
{
public:
    // Copies texts in for one run of them, keeping the fill level in a local: the buffer's byte stores may alias
    // any member, so a level kept there would be stored and loaded again between one text's copy and the next.
    class Appender
    {
    public:
        // Where the texts added so far end, for taking back those added after it.
        struct Mark
        {
            int32_t size;
            int32_t flushes;
        };

        explicit Appender(ChecksumInput& input) noexcept : mInput(input), mSize(input.mSize) {}
        Appender(const Appender&) = delete;
        Appender& operator=(const Appender&) = delete;
        ~Appender() { mInput.mSize = mSize; }

        Mark mark() const noexcept { return Mark{mSize, mInput.mFlushes}; }
        // Takes back the texts added since the mark; false when some of them were hashed already.
        bool rewind(Mark at) noexcept
        {
            if (at.flushes != mInput.mFlushes)
                return false;
            mSize = at.size;
            return true;
        }

        void add(qor::array_const_ref<char> text) noexcept
        {
            if (text.size() > capacity - mSize) [[unlikely]] {
                mSize = mInput.addPastEnd(mSize, text);
                return;
            }
            copyShort(mInput.mBuffer + mSize, text.data(), text.size());
            mSize += text.size();
        }

    private:
        ChecksumInput& mInput;
        int32_t mSize;
    };

    // Drops everything added, to hash from the start again.
    void restart() noexcept
    {
        mSha1.reset();
        mSize = 0;
        mFlushes = 0;
    }

    // The first 16 upper-case hexadecimal digits of the digest, into the text (whose storage is reused).
    void storeChecksum(qor::string& out)
    {
        flush(mSize);
        mSize = 0;
        const qor::hash::sha1::digest digest = mSha1.finish();
        out.resize(checksumDigits);
        qor::write_hex(out.data(), qor::array_const_ref<unsigned char>(digest.data(), checksumDigits / 2), false);
    }

private:
    static constexpr int32_t capacity = 2048;

    // Field texts are short: copies of fixed sizes, overlapping at the end, stay inline where a call per text
    // would cost more than the copy.
    static void copyShort(unsigned char* to, const char* from, int32_t n) noexcept
    {
        if (n >= 16) {
            for (int32_t i = 0; i + 16 <= n; i += 16)
                std::memcpy(to + i, from + i, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        } else if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = static_cast<unsigned char>(from[0]);
            to[n / 2] = static_cast<unsigned char>(from[n / 2]);
            to[n - 1] = static_cast<unsigned char>(from[n - 1]);
        }
    }

    // A text that does not fit behind the first `size` bytes: those are hashed, then the text is hashed or kept.
    // The new fill level.
    [[gnu::noinline]] int32_t addPastEnd(int32_t size, qor::array_const_ref<char> text) noexcept
    {
        flush(size);
        if (text.size() > capacity) {
            mSha1.update(bytesOf(text));
            return 0;
        }
        copyShort(mBuffer, text.data(), text.size());
        return text.size();
    }

    void flush(int32_t size) noexcept
    {
        mSha1.update(qor::array_const_ref<unsigned char>(mBuffer, size));
        ++mFlushes;
    }

    qor::hash::sha1::computer_optimized mSha1;
    int32_t mSize = 0;
    int32_t mFlushes = 0;
    unsigned char mBuffer[capacity];
};

// Every string value but the one of the skipped entry, in key order. Inlined, so that the appender's level stays
// in a register rather than behind the reference.
[[gnu::always_inline]] inline void hashStringValues(ChecksumInput::Appender& texts, const qor::json::dict& item,
                                                    const qor::json::dict::entry* skipped = nullptr)
{
    for (const qor::json::dict::entry& entry : item)
        if (entry.value.kind() == qor::json::value_kind::string && &entry != skipped)
            texts.add(entry.value.get_string());
}

// Normalises the array, sorts it by the id key and hashes its elements' string values. The elements are hashed as
// they stand while their ids ascend strictly, as those of a stored contact do, which spares a walk to find the ids
// first; at the first that does not, the array is sorted and what was added is taken back. False when part of it
// was hashed already (the texts overran the buffer): the array is sorted then, and the caller starts over.
bool hashSortedElements(ChecksumInput& input, qor::json::value* found, const ShortKey& idKey)
{
    if (!found)
        return true;
    qor::json::array& elements = arrayOf(*found);
    ChecksumInput::Appender texts(input);
    const ChecksumInput::Appender::Mark start = texts.mark();
    qor::array_const_ref<char> previous;
    for (int32_t i = 0; i < elements.size(); ++i) {
        if (elements[i].kind() != qor::json::value_kind::dict)
            elements[i].as_dict();
        qor::array_const_ref<char> id;
        for (const qor::json::dict::entry& entry : elements[i].get_dict()) {
            const bool text = entry.value.kind() == qor::json::value_kind::string;
            if (idKey.matches(entry.key))
                id = text ? qor::array_const_ref<char>(entry.value.get_string()) : qor::array_const_ref<char>();
            if (text)
                texts.add(entry.value.get_string());
        }
        if (i > 0 && compareKeyBytes(previous, id) >= 0) {
            for (int32_t rest = i + 1; rest < elements.size(); ++rest)
                if (elements[rest].kind() != qor::json::value_kind::dict)
                    elements[rest].as_dict();
            heapSortByKey(elements,
                          [&idKey](const qor::json::value& element) { return textOfSmall(element.get_dict(), idKey); });
            if (!texts.rewind(start))
                return false;
            for (const qor::json::value& element : elements)
                hashStringValues(texts, element.get_dict());
            return true;
        }
        previous = id;
    }
    return true;
}

// A signed 32-bit hexadecimal number filling the whole text, else 0.
int32_t hexNumberOrZero(qor::array_const_ref<char> text) noexcept
{
    int64_t value = 0;
    qor::array_const_ref<char> rest;
    if (!qor::parse_signed_hex(value, INT32_MIN, INT32_MAX, text, &rest) || !rest.empty())
        return 0;
    return int32_t(value);
}

} // namespace

qor::array_const_ref<char> textValue(const qor::json::dict& item, qor::array_const_ref<char> key) noexcept
{
    const qor::json::value& found = item.get(key);
    return found.kind() == qor::json::value_kind::string ? qor::array_const_ref<char>(found.get_string())
                                                         : qor::array_const_ref<char>();
}

qor::string ContactBlockId::toString() const
{
    return qor::formatted("%{x}:%{x}", value, bits);
}

ContactBlockId ContactBlockId::fromString(qor::array_const_ref<char> text)
{
    int32_t colon = 0;
    while (colon < text.size() && text[colon] != ':')
        ++colon;
    if (colon == text.size())
        return {};
    ContactBlockId id;
    id.bits = hexNumberOrZero(text.slice(colon + 1));
    id.value = masked(uint32_t(hexNumberOrZero(text.slice(0, colon))), id.bits);
    return id;
}

ContactBlockIds ContactBlockId::allForBits(int32_t bits)
{
    qor::throw_general_exception_if(bits > maxDivisionBits, "Precondition violation", QOR_LOCATION);
    ContactBlockIds ids;
    if (bits < 0)
        return ids;
    const uint32_t count = uint32_t(1) << uint32_t(bits);
    ids.reserve(int32_t(count));
    // Ascending values arrive in order, so each insert appends.
    for (uint32_t value = 0; value < count; ++value)
        ids.insert(ContactBlockId{value, bits});
    return ids;
}

ContactBlockId ContactBlockId::fromHexKey(qor::array_const_ref<char> key, int32_t bits)
{
    const int32_t digits = bits <= 8 ? 2 : (bits <= 16 ? 4 : 8);
    QOR_ASSERT(key.size() >= digits);
    uint32_t number = 0;
    for (int32_t i = 0; i < digits && i < key.size(); ++i) {
        const int digit = qor::hex_digit_value(key[i]);
        QOR_ASSERT(digit >= 0);
        if (digit < 0)
            break;
        number = number << 4 | uint32_t(digit);
    }
    return ContactBlockId{number >> ((uint32_t(4 * digits) - uint32_t(bits)) & 31u), bits};
}

void computeContactChecksum(qor::json::dict& contact)
{
    // The record's own texts follow the arrays in the digest. The keys are in order, so the walk keeps only the
    // texts before "contactEntries", the later of the array keys, finds the arrays and the stored checksum among
    // them, and once the arrays are hashed goes on hashing the rest where they stand.
    qor::json::value* entries = nullptr;
    qor::json::value* addresses = nullptr;
    qor::json::dict::entry* checksum = nullptr;
    constexpr int32_t keptTexts = 32;
    // Left unset: only the first textCount are read.
    const qor::string* texts[keptTexts];
    int32_t textCount = 0;
    bool moreTexts = false;
    qor::json::dict::entry* item = contact.begin();
    qor::json::dict::entry* const end = contact.end();
    for (; item != end && !entriesKey.orderedBefore(item->key); ++item) {
        if (entriesKey.matches(item->key))
            entries = &item->value;
        else if (addressesKey.matches(item->key))
            addresses = &item->value;
        else if (storedChecksumKey.matches(item->key))
            checksum = item;
        else if (item->value.kind() != qor::json::value_kind::string)
            continue;
        else if (textCount < keptTexts)
            texts[textCount++] = &item->value.get_string();
        else
            moreTexts = true;
    }
    // A pass fails only once it has sorted an array, which the next pass then hashes as it stands.
    ChecksumInput input;
    while (!hashSortedElements(input, entries, entryIdKey) || !hashSortedElements(input, addresses, addressIdKey))
        input.restart();
    {
        ChecksumInput::Appender own(input);
        if (moreTexts) {
            hashStringValues(own, contact, checksum);
        } else {
            for (int32_t i = 0; i < textCount; ++i)
                own.add(*texts[i]);
            for (; item != end; ++item)
                if (item->value.kind() == qor::json::value_kind::string)
                    own.add(item->value.get_string());
        }
    }
    input.storeChecksum(checksum ? stringOf(checksum->value) : contact[checksumKey].as_string());
}

void rewriteContactNumbers(const NumberRewriting::Rewriter& rewriter, const NumberRewriting::Context& context,
                           qor::json::dict& contact)
{
    // Without rules every number stays as it is: none is parsed.
    const bool rewrites = !rewriter.rules().empty();
    for (qor::json::value& element : contact["contactEntries"].as_array()) {
        qor::json::dict& entry = element.as_dict();
        if (!rewrites || !(textValue(entry, "type") == qor::array_const_ref<char>("tel")))
            continue;
        const qor::dialable_address parsed = qor::dialable_address::parse(textValue(entry, "uri"));
        NumberRewriting::Rewriter::Result rewritten = rewriter.rewrite(parsed.text(), context);
        if (!(qor::array_const_ref<char>(rewritten.number) == qor::array_const_ref<char>(parsed.text())))
            entry["uri"] = std::move(rewritten.number);
    }
}

ContactBlock ContactBlock::fromJson(qor::json::dict&& json)
{
    ContactBlock block;
    if (qor::json::value* contacts = json.find(contactsKey);
        contacts && contacts->kind() == qor::json::value_kind::array) {
        qor::json::array& elements = contacts->as_array();
        block.contacts.reserve(elements.size());
        for (qor::json::value& element : elements)
            block.contacts.push_back(std::move(element.as_dict()));
    }
    block.checksum = qor::string(textValue(json, checksumKey));
    return block;
}

ContactBlock ContactBlock::fromJson(const qor::json::dict& json)
{
    qor::json::dict copy(json);
    return fromJson(std::move(copy));
}

qor::json::dict ContactBlock::toJson() const
{
    qor::json::array copies;
    copies.reserve(contacts.size());
    for (const qor::json::dict& contact : contacts)
        copies.push_back(qor::json::value(qor::json::dict(contact)));
    qor::json::dict json;
    json[checksumKey] = checksum;
    json[contactsKey].as_array() = std::move(copies);
    return json;
}

void ContactBlock::computeChecksum(bool force)
{
    heapSortByKey(contacts, [](const qor::json::dict& contact) { return textValue(contact, "contactId"); });
    ChecksumInput input;
    {
        ChecksumInput::Appender texts(input);
        for (qor::json::dict& contact : contacts) {
            if (force || textValue(contact, checksumKey).empty())
                computeContactChecksum(contact);
            texts.add(textValue(contact, checksumKey));
        }
    }
    input.storeChecksum(checksum);
}

ContactBlockChecksums ContactBlockChecksums::fromJson(const qor::json::array& json)
{
    ContactBlockChecksums checksums;
    for (const qor::json::value& element : json) {
        const qor::json::dict& item = element.get_dict();
        checksums.set(ContactBlockId::fromString(textValue(item, blockIdKey)),
                      qor::string(textValue(item, checksumKey)));
    }
    return checksums;
}

qor::json::array ContactBlockChecksums::toJson() const
{
    qor::json::array json;
    json.reserve(size());
    for (const entry& item : *this) {
        qor::json::dict element;
        element[blockIdKey] = item.key.toString();
        element[checksumKey] = item.value;
        json.push_back(qor::json::value(std::move(element)));
    }
    return json;
}

qor::json::array ContactBlockSet::toJson(const ContactBlockIds& ids) const
{
    qor::json::array json;
    for (const entry& item : *this) {
        if (!ids.contains(item.key) || !item.value)
            continue;
        qor::json::array copies;
        copies.reserve(item.value->contacts.size());
        for (const qor::json::dict& contact : item.value->contacts) {
            qor::json::dict copy(contact);
            copy[checksumKey] = qor::string(textValue(contact, checksumKey));
            copies.push_back(qor::json::value(std::move(copy)));
        }
        qor::json::dict element;
        element[blockIdKey] = item.key.toString();
        element[checksumKey] = item.value->checksum;
        element[contactsKey].as_array() = std::move(copies);
        json.push_back(qor::json::value(std::move(element)));
    }
    return json;
}

ContactBlockSet ContactBlockSet::clone() const
{
    ContactBlockSet copy;
    copy.reserve(size());
    for (const entry& item : *this)
        copy.set(item.key, qor::auto_ptr<ContactBlock>(item.value ? new ContactBlock(*item.value) : nullptr));
    return copy;
}

ContactBlockChecksums ContactBlockSet::checksums() const
{
    ContactBlockChecksums out;
    out.reserve(size());
    for (const entry& item : *this)
        out.set(item.key, item.value ? item.value->checksum : qor::string());
    return out;
}

void ContactBlockSet::updateChecksums(bool force)
{
    for (entry& item : *this)
        if (item.value)
            item.value->computeChecksum(force);
}

int32_t AvatarImage::detectType(qor::array_const_ref<unsigned char> bytes) noexcept
{
    static const unsigned char pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && (bytes[3] & 0xE0) == 0xE0)
        return jpeg;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) == 0)
        return png;
    return unknown;
}
} // namespace Softphone::Contacts
