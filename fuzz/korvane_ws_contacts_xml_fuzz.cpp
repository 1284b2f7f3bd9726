// Fuzzes the web-service source's conversion of an XML answer: the first byte picks the path, the contact element's
// name and a keyword mapping, the rest is the document. The bytes always decode as {"contacts": records} with the
// records' required texts, one rewriter serves the whole answer, and a second page appends as many records again.
#include "qor_fuzz_support.h"

#include "Contacts_TestWsConversion.h"

#include <cstdint>

namespace
{
const char* const paths[] = {"", "a/b", "/a", " a / b ", "a//b", "list", "a/b/c", "contact"};
const char* const names[] = {"contact", "entry", "a", "b"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    Softphone::Contacts::Source::WebService::Settings settings =
        Softphone::Contacts::test::settingsWith(paths[choice & 7], {{"x", "contactEntries"},
                                                                    {"phone", "uri"},
                                                                    {"first", "fname"},
                                                                    {"pic", "largeAvatar"},
                                                                    {"flat", "contactEntries_w:tel"},
                                                                    {"t", "type"}});
    if (!(choice & 0x20))
        settings.keywordMapping.clear();
    settings.nodeName = names[(choice >> 3) & 3];
    const Softphone::Contacts::test::WsConversion conversion(std::move(settings));

    qor::xml::tree root;
    root.parse(in.rest_text());
    const int32_t records = conversion.recordsIn(conversion.bsonFromResponse(root));
    QOR_FUZZ_CHECK(records >= 0);
    QOR_FUZZ_CHECK(conversion.rewritersMade == 1);
    qor::json::dict pages;
    conversion.contactsFromResponse(pages, root);
    conversion.contactsFromResponse(pages, root);
    QOR_FUZZ_CHECK(pages.get("contacts").get_array().size() == 2 * records);
    return 0;
}
