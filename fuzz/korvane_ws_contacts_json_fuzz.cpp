// Fuzzes the web-service source's conversion of a JSON answer: the first byte picks a keyword mapping (none, or one
// that renames keys onto the entry list, an address, a name and an avatar key), the rest is the answer as the
// lenient reader takes it. The bytes always decode as {"contacts": records} with the records' required texts, and
// there are never more records than dictionaries in the answer's "contacts" array.
#include "qor_fuzz_support.h"

#include "Contacts_TestWsConversion.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    const Softphone::Contacts::Source::WebService::Settings settings =
        (choice & 1) ? Softphone::Contacts::test::settingsWith("", {{"x", "contactEntries"},
                                                                    {"phone", "uri"},
                                                                    {"first", "fname"},
                                                                    {"pic", "avatar"},
                                                                    {"flat", "contactEntries_w:tel"},
                                                                    {"fname", "lname"}})
                     : Softphone::Contacts::Source::WebService::Settings();
    const Softphone::Contacts::test::WsConversion conversion(settings);

    qor::json::dict root;
    root.parse(in.rest_text());
    int32_t dictionaries = 0;
    for (const qor::json::value& element : root.get("contacts").get_array())
        dictionaries += element.kind() == qor::json::value_kind::dict;
    const int32_t records = conversion.recordsIn(conversion.bsonFromResponse(root));
    QOR_FUZZ_CHECK(records >= 0);
    QOR_FUZZ_CHECK(records == dictionaries);
    QOR_FUZZ_CHECK(conversion.rewritersMade <= 1);
    return 0;
}
