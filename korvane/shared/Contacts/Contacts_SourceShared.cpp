/*
 * Prepares contact records for the cache and for the store's queries. A converted record is
 * completed with its name, id and checksum, then written as BSON; a cached list read back is
 * divided into blocks by those checksums. A download is compared with the cache file by time or by
 * bytes to tell whether anything changed. The functions keep no state between calls; only the BSON
 * writer does, from its first record to its finish.
 */
#include "Contacts/Contacts_SourceShared.h"

#include "Logging/Logging_Facility.h"
#include "WebService/WebService_Response.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_time.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_bson.h"

#include <cstring>

namespace Softphone::Contacts::Source
{
namespace
{
// The text under the key, inserted when absent; a value of another kind becomes the empty text.
qor::string& madeText(qor::json::dict& contact, const char* key)
{
    // The reference points into the dictionary. The loops of completeContact use up or copy each
    // text before they ask for the next key, since an insertion may move the members.
    return contact[key].as_string();
}

// Whether the text begins with the hexadecimal digits that the division by `bits` reads.
bool isBlockKey(qor::array_const_ref<char> text, int32_t bits) noexcept
{
    // Digits are counted in whole units of 1, 2 or 4 bytes: 8 bits need 2 digits, 12 bits need 4,
    // and 17 or more need 8.
    const int32_t digits = bits <= 8 ? 2 : (bits <= 16 ? 4 : 8);
    if (text.size() < digits)
        return false;
    for (int32_t i = 0; i < digits; ++i)
        if (qor::hex_digit_value(text[i]) < 0)
            return false;
    return true;
}
} // namespace

ContactBlockSet buildContactBlockSet(const ContactBlockIds& ids, const qor::json::array& contacts)
{
    ContactBlockSet set;
    if (ids.empty())
        return set;
    const int32_t bits = ids[0].bits;
    for (const qor::json::value& element : contacts) {
        // The list is constant and a checksum may have to be written, so the work is done on a
        // copy, which then moves into its block.
        qor::json::dict copy(element.get_dict());
        qor::json::value& checksum = copy["checksum"];
        if (checksum.kind() != qor::json::value_kind::string)
            checksum = "";
        // A cache that lost a checksum, or holds a damaged one, gets the contact's own: the division needs its
        // digits.
        if (!isBlockKey(checksum.get_string(), bits))
            computeContactChecksum(copy);
        // The checksum is read from the copy again, because computeContactChecksum may just have
        // replaced it. The first contact of a block id creates the block and later ones join it.
        qor::auto_ptr<ContactBlock>& block = set[ContactBlockId::fromHexKey(copy.get("checksum").get_string(), bits)];
        if (!block)
            block.reset(new ContactBlock);
        block->contacts.push_back(std::move(copy));
    }
    // Runs after the last contact is placed, because a block's checksum depends on its contacts.
    set.updateChecksums(false);
    return set;
}

qor::optional<int32_t> readLastModified(const WebService::Response& response)
{
    const WebService::Response::Header* header = response.getHeader("Last-Modified");
    if (!header)
        return {};
    const int32_t seconds = WebService::httpDateSeconds(header->second);
    // Zero stands for an unreadable date, so a header that names the very start of 1970 also
    // counts as none.
    if (seconds == 0)
        return {};
    return seconds;
}

qor::string dateOfDateTime(qor::array_const_ref<char> value)
{
    qor::time::parts parts;
    int32_t offset = 0;
    if (!qor::time::parts::try_parse_rfc3339(value, parts, offset))
        return {};
    // The offset is parsed but not applied, so the date is not shifted to UTC here.
    return qor::formatted("%{04d}-%{02d}-%{02d}", parts.year, parts.month, parts.day);
}

void completeContact(qor::json::dict& contact)
{
    completeContact(contact, {"fname", "mname", "lname"}, {"company", "nick"});
}

void completeContact(qor::json::dict& contact, std::initializer_list<const char*> nameKeys,
                     std::initializer_list<const char*> fallbackKeys)
{
    // The name and fallback keys are touched only when there is no display name; a contact that
    // brings one does not gain empty texts under them, which would enter its checksum.
    if (madeText(contact, "displayName").empty()) {
        qor::string name;
        for (const char* key : nameKeys) {
            const qor::string& part = madeText(contact, key);
            if (!part.empty())
                name.append(part).push_back(' ');
        }
        // The loop goes on after a name is found, so that each fallback key becomes a text
        // whichever one supplied the name.
        for (const char* key : fallbackKeys) {
            const qor::string& fallback = madeText(contact, key);
            if (name.empty())
                name = fallback;
        }
        // Each part left a space behind it: "Ann" and "Lee" give "Ann Lee " and, trimmed, "Ann
        // Lee".
        if (!name.empty())
            contact["displayName"] = qor::string(qor::array_const_ref<char>(name).trim());
    }
    qor::json::value& id = contact["contactId"];
    if (id.kind() == qor::json::value_kind::integer)
        id = qor::formatted("%{}", id.get_int64());
    // Must stay last, since the checksum covers the display name and the id text set above.
    computeContactChecksum(contact);
}
namespace
{
// Leaves out, at every level, the members whose names hold a NUL byte, which a BSON key cannot.
void dropUnstorableNames(qor::json::value& document)
{
    // A list of values still to visit replaces recursion, so deep nesting does not use up the call
    // stack.
    qor::array<qor::json::value*> pending;
    pending.push_back(&document);
    while (!pending.empty()) {
        qor::json::value* item = pending.back();
        pending.pop_back();
        if (item->kind() == qor::json::value_kind::array) {
            for (qor::json::value& element : item->as_array())
                pending.push_back(&element);
        } else if (item->kind() == qor::json::value_kind::dict) {
            qor::json::dict& members = item->as_dict();
            qor::array<qor::json::dict::entry> kept;
            for (qor::json::dict::entry& member : members)
                if (!std::memchr(member.key.data(), 0, size_t(member.key.size())))
                    kept.push_back(std::move(member));
            // The kept members go back before pointers to their values are taken; pointers taken
            // earlier would lead to moved-from entries. A dropped member takes everything below it
            // along.
            members.assign(std::move(kept));
            for (qor::json::dict::entry& member : members)
                pending.push_back(&member.value);
        }
    }
}

} // namespace

// A member the cache cannot name costs that member, not the whole answer.
qor::array<unsigned char> bsonOf(qor::json::dict&& output)
{
    qor::array<unsigned char> bytes;
    qor::json::value document(std::move(output));
    if (!qor::bson::encode(bytes, document)) {
        // A failed encoding may leave partial output, so the bytes are cleared before the second
        // attempt. The tree is walked only after such a failure, which spares ordinary documents
        // the cost.
        bytes.clear();
        dropUnstorableNames(document);
        qor::bson::encode(bytes, document);
    }
    return bytes;
}

// The writer fills mBytes, which must therefore be declared, and so constructed, before it.
ContactsBsonWriter::ContactsBsonWriter() : mWriter(mBytes, "contacts") {}

void ContactsBsonWriter::add(qor::json::dict&& contact)
{
    qor::json::value record(std::move(contact));
    if (!mWriter.add(record)) {
        dropUnstorableNames(record);
        mWriter.add(record);
    }
}

qor::array<unsigned char> ContactsBsonWriter::finish()
{
    // The document has to be completed before its bytes are moved out.
    mWriter.finish();
    return std::move(mBytes);
}

qor::string sha1HexKey(qor::array_const_ref<char> text, int32_t bytes)
{
    const qor::hash::sha1::digest digest = qor::hash::sha1::computer_optimized()
                                               .update(qor::array_const_ref<unsigned char>(
                                                   reinterpret_cast<const unsigned char*>(text.data()), text.size()))
                                               .finish();
    // Each byte gives two digits, so 20 bytes make 40; a larger count would read past the digest.
    return qor::to_hex_string(qor::array_const_ref<unsigned char>(digest.data(), bytes), false);
}

// "avatar" or "largeAvatar": the address under the name followed by "_URL", its SHA-1 as the avatar key.
void storeAvatar(qor::json::dict& contact, qor::array_const_ref<char> name, qor::array_const_ref<char> url)
{
    qor::string urlKey(name);
    urlKey.append("_URL");
    contact[urlKey] = url;
    // The key depends on the address alone: a new address gives a new key, and contacts with the
    // same address share one.
    contact[name] = sha1HexKey(url, 20);
}

bool readCacheFile(const qor::filesystem2::path& file, qor::json::value& document)
{
    qor::array<unsigned char> bytes;
    // The order matters: an empty path is never opened, and only bytes that were read completely
    // are decoded.
    return !file.empty() && qor::file::read_all(file.to_native(), bytes) && qor::bson::decode(bytes, document);
}

qor::optional<int64_t> cacheFileSeconds(const qor::filesystem2::path& file)
{
    if (file.empty() || qor::filesystem2::get_entry_type(file.to_native()) != qor::filesystem2::entry_type::file)
        return {};
    const int64_t microseconds = qor::filesystem2::last_modified(file);
    // Plain division rounds toward zero, so negative times are handled apart: 1,500,000
    // microseconds give 1, and -1,500,000 give -2.
    return microseconds >= 0 ? microseconds / 1'000'000 : -((-microseconds + 999'999) / 1'000'000);
}

bool cacheFileDiffers(const ::Softphone::WebService::Response& response, const qor::array<unsigned char>& bytes,
                      const qor::filesystem2::path& file, const char* source)
{
    const qor::optional<int32_t> lastModified = readLastModified(response);
    if (lastModified) {
        if (const qor::optional<int64_t> cached = cacheFileSeconds(file)) {
            Logging::log(qor::formatted("Source::%{}::responseHasChanged, last modifications compared\n", source));
            // Any difference counts, an older server time too. Equal times skip the byte
            // comparison, so the result relies on the file's modification time standing for the
            // server's time of the stored answer.
            return *cached != *lastModified;
        }
    }
    qor::array<unsigned char> stored;
    if (file.empty() || !qor::file::read_all(file.to_native(), stored)) {
        Logging::log(qor::formatted("Source::%{}::responseHasChanged, no cached contacts found\n", source));
        // With nothing readable to compare against, the download counts as changed.
        return true;
    }
    Logging::log(qor::formatted("Source::%{}::responseHasChanged, cached contacts found\n", source));
    // Sizes are compared first so that memcmp stays within both buffers; two empty ones are equal
    // without calling it.
    return stored.size() != bytes.size() ||
           (!bytes.empty() && std::memcmp(stored.data(), bytes.data(), size_t(bytes.size())) != 0);
}
} // namespace Softphone::Contacts::Source
