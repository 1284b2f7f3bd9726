// Fuzzes the vCard reader: any text is a record or the empty record, numbered entries and addresses count from 0, a
// decoded photo's type is the one its bytes show, a second read gives the same record, and lines read by their
// separators' places read as they do code point by code point.
#include "qor_fuzz_support.h"

#include "Contacts/Contacts_VCardReader.h"
#include "core/qor_number_text.h"

#include <cstdint>
#include <string>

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
bool isNameChar(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The text with a quoted parameter, which names nothing the record keeps, after the name (and group) of every line
// that goes on with ";" or ":" there: the quote leaves such a line to the code-point reader. Lines are found where
// the reader finds them, after a CR or LF; continuations of folded lines start with white space and keep as they are.
std::string withQuotedParameters(qor::array_const_ref<char> text)
{
    std::string out;
    int32_t at = 0;
    const auto nameEnd = [&](int32_t from) {
        while (from < text.size() && isNameChar(text[from]))
            ++from;
        return from;
    };
    while (at < text.size()) {
        int32_t end = nameEnd(at);
        if (end > at && end < text.size() && text[end] == '.') {
            const int32_t second = nameEnd(end + 1);
            end = second > end + 1 ? second : at;
        }
        if (end > at && end < text.size() && (text[end] == ';' || text[end] == ':')) {
            out.append(text.data() + at, size_t(end - at));
            out += ";X-Q=\"q\"";
            at = end;
        }
        while (at < text.size() && text[at] != '\r' && text[at] != '\n')
            out += text[at++];
        if (at < text.size())
            out += text[at++];
    }
    return out;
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
    const std::string quoted = withQuotedParameters(text);
    Softphone::Contacts::VCardPhoto quotedPhoto;
    const qor::json::dict lexed =
        Softphone::Contacts::parseVCard(qor::array_const_ref<char>(quoted.data(), int32_t(quoted.size())), quotedPhoto);
    QOR_FUZZ_CHECK(qor::json::writer(record, "").text() == qor::json::writer(lexed, "").text());
    if (!record.empty()) {
        QOR_FUZZ_CHECK(photo.image.type == quotedPhoto.image.type);
        QOR_FUZZ_CHECK(qor::array_const_ref<unsigned char>(photo.image.data) ==
                       qor::array_const_ref<unsigned char>(quotedPhoto.image.data));
        QOR_FUZZ_CHECK(photo.image.name == quotedPhoto.image.name);
        QOR_FUZZ_CHECK(photo.photoText == quotedPhoto.photoText);
    }
    return 0;
}
