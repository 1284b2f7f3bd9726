// Fuzzes the BSON decoder: a document it reads encodes again, and the encoding decodes to the same value
// with every double's bits. Types the JSON values do not have (object ids, dates, int32) read as strings
// and integers already, so the second encoding is also the same bytes as the third.
#include "qor_fuzz_json.h"
#include "qor_fuzz_support.h"

#include "text/qor_bson.h"

#include <cstdint>

namespace
{
namespace json = qor::json;
using qor::array;
using qor::array_const_ref;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return -1;
    const array_const_ref<unsigned char> bytes(data, int32_t(size));

    // The document reader advances over what it read and stays inside the input.
    array_const_ref<unsigned char> rest = bytes;
    json::value streamed;
    streamed.as_dict();
    const bool read = qor::bson::read_document(rest, streamed);
    if (read)
        QOR_FUZZ_CHECK(rest.data() >= bytes.data() && rest.data() + rest.size() == bytes.data() + bytes.size());

    json::value decoded;
    const bool ok = qor::bson::decode(bytes, decoded);
    QOR_FUZZ_CHECK(ok == read);
    if (!ok)
        return 0;
    QOR_FUZZ_CHECK(qor_fuzz::same_json(decoded, streamed, qor_fuzz::reals::bits));

    array<unsigned char> encoded;
    QOR_FUZZ_CHECK(qor::bson::encode(encoded, decoded));
    json::value again;
    QOR_FUZZ_CHECK(qor::bson::decode(encoded, again));
    QOR_FUZZ_CHECK(qor_fuzz::same_json(decoded, again, qor_fuzz::reals::bits));
    array<unsigned char> reencoded;
    QOR_FUZZ_CHECK(qor::bson::encode(reencoded, again));
    QOR_FUZZ_CHECK(array_const_ref<unsigned char>(reencoded) == array_const_ref<unsigned char>(encoded));

    // An array's elements become a document named by index.
    json::value elements;
    for (const json::dict::entry& e : decoded.get_dict())
        elements.as_array().push_back(e.value);
    array<unsigned char> document;
    qor::bson::write_document(document, elements);
    json::value as_dict;
    QOR_FUZZ_CHECK(qor::bson::decode(document, as_dict));
    QOR_FUZZ_CHECK(as_dict.get_dict().size() == elements.get_array().size());
    return 0;
}
