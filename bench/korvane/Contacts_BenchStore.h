// 10^5 stored contacts of the source "ws" in 4096 blocks, on /dev/shm where there is one, and the store over
// them, for the benchmarks of the contact store and of what reads it.
#pragma once

#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts_TestStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <filesystem>
#include <vector>

namespace Softphone::Contacts::bench
{
constexpr int32_t contactCount = 100000;

// Each contact has a "tel" or "sip" entry; the source stays parked. On the benchmark's thread.
struct StoredContacts
{
    StoredContacts()
    {
        std::vector<qor::json::dict> contacts;
        for (int32_t i = 0; i < contactCount; ++i) {
            qor::json::value contact;
            contact.parse(qor::formatted("{\"src\":\"ws\",\"contactId\":\"id%{}\",\"fname\":\"First %{}\","
                                         "\"lname\":\"Last %{}\",\"contactEntries\":[{\"type\":\"%{}\","
                                         "\"uri\":\"+1555%{07}\"}]}",
                                         i, i, i, i % 3 == 0 ? "tel" : "sip", i));
            contacts.push_back(contact.as_dict());
        }
        files.putAll(std::move(contacts), 12);
        store = files.open({"ws"});
    }

    qor::message_loop loop;
    qor::test::temp_folder home{std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path()};
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root()) / u"contacts"};
    qor::auto_ptr<Softphone::Contacts::PersistentStorage> store;
};
} // namespace Softphone::Contacts::bench
