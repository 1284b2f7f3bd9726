// Fuzzes the vCard reader: any text is a record or the empty record, numbered entries and addresses count from 0, a
// decoded photo's type is the one its bytes show, and a second read gives the same record.
#include "qor_fuzz_support.h"

#include "Contacts/Contacts_VCardReader.h"
#include "core/qor_number_text.h"

#include <cstdint>

namespace
{
void checkNumbering(const qor::json::dict& record, const char* list, const char* key)
{
    const qor::json::array& items = record.get(list).get_array();
    for (int32_t i = 0; i < items.size(); ++i) {
        qor::string expected;
        qor::append_decimal(expected, i);
        QOR_FUZZ_CHECK(items[i].get_dict().get(key).get_string() == expected);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const qor::array_const_ref<char> text = in.rest_text();
    Softphone::Contacts::VCardPhoto photo;
    const qor::json::dict record = Softphone::Contacts::parseVCard(text, photo);
    checkNumbering(record, "contactEntries", "entryId");
    checkNumbering(record, "contactAddresses", "addressId");
    if (!record.empty() && !photo.image.data.empty())
        QOR_FUZZ_CHECK(photo.image.type == Softphone::Contacts::AvatarImage::detectType(photo.image.data));
    Softphone::Contacts::VCardPhoto again;
    const qor::json::dict second = Softphone::Contacts::parseVCard(text, again);
    QOR_FUZZ_CHECK(qor::json::writer(record, "").text() == qor::json::writer(second, "").text());
    return 0;
}
