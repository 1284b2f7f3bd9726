// Contact and block checksums beside qor's bare SHA-1 over the same texts: what walking, sorting and storing the
// checksum adds to the digest itself.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_Block.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
qor::json::dict entry(const char* id, const char* type, const std::string& uri, const char* label)
{
    return qor::json::dict{{"entryId", id}, {"type", type}, {"uri", uri.c_str()}, {"label", label}};
}

// Twelve string fields and three entries, as a directory record looks.
qor::json::dict sampleContact(int32_t n)
{
    // The number goes into the id, the names, the sort key and the three URIs, so contacts made
    // from different numbers hash different texts.
    const std::string tag = std::to_string(n);
    qor::json::dict contact{
        {"contactId", ("c-" + tag + "-7d1f3a").c_str()},
        {"displayName", ("Annika Lindqvist " + tag).c_str()},
        {"fname", "Annika"},
        {"lname", ("Lindqvist" + tag).c_str()},
        {"company", "Northwind Traders"},
        {"jobTitle", "Head of Procurement"},
        {"departmentName", "Purchasing"},
        {"nick", "Anni"},
        {"notes", "Prefers calls in the morning."},
        {"src", "ws"},
        {"avatar", "9F3B1C2D4E5F60718293A4B5C6D7E8F901234567"},
        {"sortKey", ("lindqvist annika " + tag).c_str()},
    };
    qor::json::array entries;
    // The entries go in with the ids 3, 1, 2, out of order on purpose of the sorting that the
    // checksum includes.
    entries.push_back(qor::json::value(entry("3", "email", "annika." + tag + "@northwind.example.com", "work")));
    entries.push_back(qor::json::value(entry("1", "tel", "+4631700" + tag, "work")));
    entries.push_back(qor::json::value(entry("2", "tel", "+46701234" + tag, "mobile")));
    contact["contactEntries"].as_array() = std::move(entries);
    return contact;
}

// The texts that the checksum hashes, in its order, joined.
std::string hashedText(const qor::json::dict& contact)
{
    // Entries come first, then the contact's own fields, with no separator: the values "1" and
    // "tel" join as "1tel". Both loops read the order in which the contact now stands, so call
    // this after its checksum has been computed.
    std::string out;
    for (const qor::json::value& element : contact.get("contactEntries").get_array())
        for (const qor::json::dict::entry& item : element.get_dict())
            if (item.value.kind() == qor::json::value_kind::string)
                out.append(item.value.get_string().data(), size_t(item.value.get_string().size()));
    // The entries' array is not a string, so this loop passes over it. The stored checksum is left
    // out because it is the result: hashing it would make the text depend on the previous run.
    for (const qor::json::dict::entry& item : contact)
        if (item.value.kind() == qor::json::value_kind::string && !(qor::array_const_ref<char>(item.key) == "checksum"))
            out.append(item.value.get_string().data(), size_t(item.value.get_string().size()));
    return out;
}

qor::array_const_ref<unsigned char> bytesOf(const std::string& text)
{
    // A view, not a copy: the string must outlive the result and stay unchanged while it is in
    // use.
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                               int32_t(text.size()));
}

void ContactChecksum_vs_bare_sha1(benchmark::State& state)
{
    qor::json::dict contact = sampleContact(1);
    // Must come before hashedText: it leaves the contact in the order that the joined text
    // follows, and stores the checksum compared below.
    Softphone::Contacts::computeContactChecksum(contact);
    const std::string joined = hashedText(contact);
    qor::hash::sha1::computer_optimized check;
    check.update(bytesOf(joined));
    // Proves that both sides hash the same bytes before anything is timed. SHA-1 gives 40 hex
    // digits, and the stored checksum is compared with the first 16 of them.
    if (!(qor::array_const_ref<char>(qor::to_hex_string(check.finish(), false)).slice(0, 16) ==
          qor::array_const_ref<char>(contact.get("checksum").get_string()))) {
        state.SkipWithError("the anchor hashes other texts");
        return;
    }
    // The same contact is reused, so every timed pass works on one that already has a checksum and
    // has been through the sorting.
    qor_bench::compare_with_anchor(
        state, [&] { Softphone::Contacts::computeContactChecksum(contact); },
        [&] {
            // A new computer for every pass, so that each digest starts from SHA-1's initial
            // state.
            qor::hash::sha1::computer_optimized sha1;
            sha1.update(bytesOf(joined));
            benchmark::DoNotOptimize(sha1.finish());
        },
        0.6);
}
BENCHMARK(ContactChecksum_vs_bare_sha1);

// Every contact's checksum computed again, then the block's, beside the 25 contacts' bare SHA-1 runs.
void BlockChecksum25_vs_contacts_sha1(benchmark::State& state)
{
    Softphone::Contacts::ContactBlock block;
    for (int32_t i = 0; i < 25; ++i)
        block.contacts.push_back(sampleContact(i));
    // Needed before the texts are joined, for the same reason as with the single contact above.
    block.computeChecksum(true);
    std::vector<std::string> joined;
    for (const qor::json::dict& contact : block.contacts)
        joined.push_back(hashedText(contact));
    qor_bench::compare_with_anchor(
        state, [&] { block.computeChecksum(true); },
        [&] {
            // One digest per contact, 25 in all. The block's own checksum has no counterpart here,
            // so our side does that step on top.
            for (const std::string& text : joined) {
                qor::hash::sha1::computer_optimized sha1;
                sha1.update(bytesOf(text));
                benchmark::DoNotOptimize(sha1.finish());
            }
        },
        0);
}
BENCHMARK(BlockChecksum25_vs_contacts_sha1);
} // namespace
