/*
 * Keeps each certificate once in a pool sorted by the digest of its signed part, while named
 * collections hold sorted lists of those digests. Adding to a collection puts the certificate into
 * the pool if its digest is new there and raises its holder count; clearing lowers the counts and
 * drops entries that reach zero. Digest lookups are binary searches, so both arrays must stay
 * sorted. Chain completion searches the whole pool, whichever collection holds a certificate, so
 * its caller still has to test the result against the trusted collections.
 */
#include "crypto/qor_certificate_store.h"

#include "crypto/qor_asn1.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_pem.h"

#include <algorithm>
#include <cstring>

namespace qor::public_key_cryptography
{
namespace
{
char lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Orders by unsigned byte after ASCII folding, with a prefix first: "abc" against "ABCD" agrees on
// 3 characters and gives -1 by size. The map of collections depends on this order.
int compare_ignoring_case(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    const int32_t common = std::min(a.size(), b.size());
    for (int32_t i = 0; i < common; ++i) {
        const unsigned char x = static_cast<unsigned char>(lower(a[i])), y = static_cast<unsigned char>(lower(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool equal_bytes(bytes_view a, bytes_view b) noexcept
{
    // The size test comes first because std::equal reads as many bytes from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Whether the candidate may have issued the subject, by key identifiers first, then by names.
bool may_issue(const certificate& candidate, const certificate& subject) noexcept
{
    const auto& ski = candidate.tbs.extensions.subject_key_identifier;
    const auto& aki = subject.tbs.extensions.authority_key_identifier;
    if (ski && aki) {
        // A matching key identifier settles it without a look at the names, so a pair joined here
        // can still fail the name check in validate_chain.
        if (!aki->key_identifier.empty() && equal_bytes(aki->key_identifier, ski->key_identifier))
            return true;
        // Without a key identifier match, the issuer serial number must equal the candidate's, and
        // then the names must agree as well.
        if (aki->authority_cert_serial_number.empty() ||
            !equal_bytes(aki->authority_cert_serial_number, candidate.tbs.serial_number))
            return false;
    }
    return subject.tbs.issuer == candidate.tbs.subject;
}
} // namespace

bool operator==(const certificate_store::identity& a, const certificate_store::identity& b) noexcept
{
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

bool operator<(const certificate_store::identity& a, const certificate_store::identity& b) noexcept
{
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

bool certificate_store::name_less::operator()(const string& a, const string& b) const noexcept
{
    return compare_ignoring_case(a, b) < 0;
}

certificate_store::~certificate_store()
{
    // The pool goes first, so the collections' destructors find nothing to release.
    for (auto& named : m_collections)
        named.second->m_keys.clear();
    m_pool.clear();
    m_collections.clear();
}

array_const_ref<char> certificate_store::purpose_name(int32_t value) noexcept
{
    switch (value) {
    case trusted_certificates:
        return "Trusted Certificates";
    case trusted_tls_server_certificates:
        return "Trusted TLS Server Certificates";
    case tls_client_certificates:
        return "TLS Client Certificates";
    default:
        // An unknown value gets a name too, so find returns null for it unless a collection was
        // created under this text.
        return "!!!";
    }
}

certificate_store::identity certificate_store::identity_digest(const certificate& record)
{
    identity out;
    const hash::sha1::digest d = hash::sha1::computer_optimized().update(record.tbs_der).finish();
    std::memcpy(out.bytes, d.data(), sizeof out.bytes);
    return out;
}

certificate_store::collection& certificate_store::collection_for(array_const_ref<char> name)
{
    const string key(name);
    auto found = m_collections.find(key);
    // The spelling used first stays the key; later requests that differ only in case reach the
    // same collection.
    if (found == m_collections.end())
        found = m_collections.emplace(key, std::make_unique<collection>(*this)).first;
    return *found->second;
}

certificate_store::collection* certificate_store::find(int32_t value) noexcept
{
    const auto found = m_collections.find(string(purpose_name(value)));
    return found == m_collections.end() ? nullptr : found->second.get();
}

int32_t certificate_store::add_pem_bundle(collection& target, array_const_ref<char> text)
{
    pem::binary_data data;
    data.read(text);
    int32_t added = 0;
    for (const pem::block& b : data.blocks) {
        if (compare_ignoring_case(b.label, pem::labels::certificate) != 0 &&
            compare_ignoring_case(b.label, pem::labels::trusted_certificate) != 0)
            continue;
        if (target.add_der(bytes_view(b.data.data(), b.data.size())))
            ++added;
    }
    return added;
}

bool certificate_store::contains(array_const_ref<const collection*> collections, const certificate& record)
{
    const identity key = identity_digest(record);
    for (int32_t i = collections.size() - 1; i >= 0; --i)
        if (collections[i] != nullptr && collections[i]->contains(key))
            return true;
    return false;
}

void certificate_store::complete_chain(array<const certificate*>& chain) const
{
    while (!chain.empty()) {
        const certificate& subject = *chain[chain.size() - 1];
        const certificate* issuer = nullptr;
        // The first match in digest order is taken, and no other candidate is tried if it leads
        // nowhere.
        for (const auto& entry : m_pool) {
            if (may_issue(*entry->record, subject)) {
                issuer = entry->record.get();
                break;
            }
        }
        if (issuer == nullptr)
            return;
        // A self-signed certificate can qualify as its own issuer, and without this test it would
        // be appended for ever.
        for (const certificate* held : chain)
            if (equal_bytes(held->tbs_der, issuer->tbs_der))
                return;
        chain.push_back(issuer);
    }
}

int32_t certificate_store::holders(const identity& key) const noexcept
{
    const int32_t i = pool_index(key);
    return i < m_pool.size() && m_pool[i]->key == key ? m_pool[i]->count : 0;
}

// Gives an insertion point, possibly the pool's size, so callers compare the key there before they
// treat the entry as found.
int32_t certificate_store::pool_index(const identity& key) const noexcept
{
    const auto at =
        std::lower_bound(m_pool.begin(), m_pool.end(), key,
                         [](const std::unique_ptr<pool_entry>& e, const identity& k) { return e->key < k; });
    return int32_t(at - m_pool.begin());
}

bool certificate_store::collection::add_der(bytes_view der, int32_t* index)
{
    bytes_view content, rest;
    certificate record;
    if (!asn1::ber::read_expected(asn1::tag::sequence, content, der, &rest) || !record.read_content(content))
        return false;
    const int32_t at = add(std::move(record));
    if (index != nullptr)
        *index = at;
    return true;
}

int32_t certificate_store::collection::add(certificate&& record)
{
    const identity key = identity_digest(record);
    const int32_t at = int32_t(std::lower_bound(m_keys.begin(), m_keys.end(), key) - m_keys.begin());
    // Returning before the count is raised keeps it at one hold per collection, which is what
    // clear takes off for each key.
    if (at < m_keys.size() && m_keys[at] == key)
        return at;
    const int32_t pool_at = m_store->pool_index(key);
    if (pool_at == m_store->m_pool.size() || !(m_store->m_pool[pool_at]->key == key)) {
        auto entry = std::make_unique<pool_entry>();
        entry->key = key;
        entry->record = std::make_unique<certificate>();
        entry->record->swap(record);
        m_store->m_pool.insert(pool_at, std::move(entry));
    }
    ++m_store->m_pool[pool_at]->count;
    // Later keys move up, so an index returned earlier can go stale: inserting below index 4 makes
    // that certificate number 5.
    m_keys.insert(at, key);
    return at;
}

void certificate_store::collection::clear()
{
    for (const identity& key : m_keys) {
        const int32_t i = m_store->pool_index(key);
        if (i < m_store->m_pool.size() && m_store->m_pool[i]->key == key)
            --m_store->m_pool[i]->count;
    }
    m_keys.clear();
    auto& pool = m_store->m_pool;
    // Survivors move to the front in their old order, which keeps the pool sorted. With counts 1,
    // 0, 2 the entries 0 and 2 land at 0 and 1, kept ends at 2, and one emptied slot is cut off.
    int32_t kept = 0;
    for (int32_t i = 0; i < pool.size(); ++i)
        if (pool[i]->count > 0)
            pool[kept++] = std::move(pool[i]);
    pool.pop_back(pool.size() - kept);
}

bool certificate_store::collection::contains(const identity& key) const noexcept
{
    return std::binary_search(m_keys.begin(), m_keys.end(), key);
}
} // namespace qor::public_key_cryptography
