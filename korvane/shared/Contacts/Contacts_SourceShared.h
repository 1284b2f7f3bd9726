// What the downloading contact sources share: the block set answered from a cached contact list, the time of an
// HTTP response, and the completion of a converted contact record. Stateless, called on the loop thread.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_bson.h"
#include "text/qor_json.h"

#include <cstdint>
#include <initializer_list>

namespace Softphone::WebService
{
class Response;
}

namespace Softphone::Contacts::Source
{
// Every contact of the list (an element that is not a dictionary as an empty one) in the block of its checksum
// text, divided by the bits of the first id, whether its block was requested or not; missing contact checksums
// and every block checksum are then computed. No ids: an empty set.
ContactBlockSet buildContactBlockSet(const ContactBlockIds& ids, const qor::json::array& contacts);

// The UTC Unix seconds of the first "Last-Modified" header; none when it is absent or does not read as a date.
qor::optional<int32_t> readLastModified(const ::Softphone::WebService::Response& response);

// The date of an RFC 3339 date-time as YYYY-MM-DD; empty when the text is none.
qor::string dateOfDateTime(qor::array_const_ref<char> value);

// Completes a contact in place: "displayName" (from the names, else the company, else the nick, when it was empty),
// an integer "contactId" as its decimal text, and the "checksum" of the result.
void completeContact(qor::json::dict& contact);
// The same with the name made of the texts under `nameKeys`, each non-empty one followed by a space, and the first
// non-empty text under `fallbackKeys` in place of an empty name; the keys read are made texts.
void completeContact(qor::json::dict& contact, std::initializer_list<const char*> nameKeys,
                     std::initializer_list<const char*> fallbackKeys);

// The BSON bytes of a cache document; a member whose name BSON cannot store (a NUL byte) is left out, not the whole.
qor::array<unsigned char> bsonOf(qor::json::dict&& output);
// The BSON bytes of a cache document {"contacts": [records]} written record by record, equal to those `bsonOf` gives
// the whole list, so that no tree of it is held. Owned, filled and finished by one caller on its thread.
class ContactsBsonWriter
{
public:
    ContactsBsonWriter();
    // A member whose name BSON cannot store is left out of the record, not the record.
    void add(qor::json::dict&& contact);
    // The bytes; nothing is added after.
    qor::array<unsigned char> finish();

private:
    qor::array<unsigned char> mBytes;
    qor::bson::array_document_writer mWriter;
};
// The upper-case hexadecimal digits of the first `bytes` bytes (at most 20) of the text's SHA-1.
qor::string sha1HexKey(qor::array_const_ref<char> text, int32_t bytes);
// "avatar" or "largeAvatar": the address under the name followed by "_URL", its SHA-1 as the avatar key.
void storeAvatar(qor::json::dict& contact, qor::array_const_ref<char> name, qor::array_const_ref<char> url);
// The cache file's document; false when the file is missing or does not read as BSON.
bool readCacheFile(const qor::filesystem2::path& file, qor::json::value& document);
// Whole seconds of the file's modification time, rounded down also before 1970; none without the file.
qor::optional<int64_t> cacheFileSeconds(const qor::filesystem2::path& file);
// Whether a download's result differs from the cache file: by the answer's Last-Modified time when it has one and
// the file exists, else by the bytes. Logs which way under "Source::<source>::responseHasChanged".
bool cacheFileDiffers(const ::Softphone::WebService::Response& response, const qor::array<unsigned char>& bytes,
                      const qor::filesystem2::path& file, const char* source);
} // namespace Softphone::Contacts::Source
