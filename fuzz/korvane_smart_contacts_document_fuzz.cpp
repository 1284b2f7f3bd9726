// Fuzzes the smart-contacts cache file: the input is the whole "sc.bson". Whatever it holds, the cache opens, its
// list is a dictionary of dictionaries without contact links, the lookups answer, and what it saves opens again
// as the same document.
#include "qor_fuzz_json.h"
#include "qor_fuzz_support.h"
#include "qor_test_folder.h"

#include "Contacts/Contacts_CachedSmartContacts.h"
#include "text/qor_bson.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace
{
qor::filesystem2::path fileIn(const qor::test::temp_folder& folder, const char* name)
{
    qor::filesystem2::path out;
    out.parse_utf8((folder.root() / name).string().c_str());
    return out;
}

void checkList(const Softphone::Contacts::CachedSmartContacts& cache)
{
    const qor::json::value* list = cache.document().find("smartContacts");
    if (!list)
        return;
    QOR_FUZZ_CHECK(list->kind() == qor::json::value_kind::dict);
    for (const qor::json::dict::entry& entry : list->get_dict()) {
        QOR_FUZZ_CHECK(entry.value.kind() == qor::json::value_kind::dict);
        QOR_FUZZ_CHECK(!entry.value.get_dict().find("contactIds"));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor::test::temp_folder folder;
    {
        std::ofstream out(folder.root() / "sc.bson", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    Softphone::Contacts::CachedSmartContacts cache(fileIn(folder, "sc.bson"));
    checkList(cache);
    QOR_FUZZ_CHECK(cache.matchedContacts().empty());

    // Each member's own international number finds it; its address is looked up too.
    if (const qor::json::value* list = cache.document().find("smartContacts"))
        for (const qor::json::dict::entry& entry : list->get_dict()) {
            const qor::dialable_address number = qor::dialable_address::parse(entry.key);
            if (number.kind() == qor::dialable_address::number &&
                qor::array_const_ref<char>(number.text()) == qor::array_const_ref<char>(entry.key) &&
                !number.text().empty() && number.text()[0] == '+')
                QOR_FUZZ_CHECK(cache.findSmartContact(number) != nullptr);
            const qor::json::value& uri = entry.value.get_dict().get("uri");
            if (uri.kind() == qor::json::value_kind::string)
                cache.numberForAddress(qor::dialable_address::parse(uri.get_string()));
        }
    cache.findSmartContact(qor::dialable_address::parse("0301234"));
    cache.numberForAddress(qor::dialable_address::parse("sip:alice@example.com"));

    // A document BSON can hold is saved and read back whole, each double with its bits (a NaN equals no value).
    if (cache.save()) {
        Softphone::Contacts::CachedSmartContacts reopened(fileIn(folder, "sc.bson"));
        QOR_FUZZ_CHECK(qor_fuzz::same_json(reopened.document(), cache.document(), qor_fuzz::reals::bits));
    }
    return 0;
}
