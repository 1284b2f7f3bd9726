// Trusted certificates in named collections over one shared pool, and issuer chain completion.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"
#include "crypto/qor_public_key_cryptography_x509.h"

#include <cstdint>
#include <map>
#include <memory>

namespace qor::public_key_cryptography
{
class certificate_store
{
public:
    enum purpose : int32_t
    {
        trusted_certificates = 0,
        trusted_tls_server_certificates = 1,
        tls_client_certificates = 2,
    };

    // SHA-1 of the tbsCertificate DER: certificates differing only in their signatures are one.
    struct identity
    {
        unsigned char bytes[20];
        friend bool operator==(const identity& a, const identity& b) noexcept;
        friend bool operator<(const identity& a, const identity& b) noexcept;
    };

    class collection
    {
    public:
        explicit collection(certificate_store& store) noexcept : m_store(&store) {}
        collection(const collection&) = delete;
        collection& operator=(const collection&) = delete;
        ~collection() { clear(); }

        // One Certificate SEQUENCE (bytes after it ignored); false, changing nothing, when it does not parse.
        bool add_der(bytes_view der, int32_t* index = nullptr);
        // The index of the certificate's key; the record moves into the pool when it is new there.
        int32_t add(certificate&& record);
        // Releases this collection's hold on its certificates; the pool drops those nobody holds.
        void clear();
        bool contains(const identity& key) const noexcept;
        int32_t size() const noexcept { return m_keys.size(); }

    private:
        friend class certificate_store;
        certificate_store* m_store;
        array<identity> m_keys;
    };

    certificate_store() = default;
    certificate_store(const certificate_store&) = delete;
    certificate_store& operator=(const certificate_store&) = delete;
    ~certificate_store();

    static array_const_ref<char> purpose_name(int32_t value) noexcept;
    static identity identity_digest(const certificate& record);
    // The collection of that name, ASCII case ignored, created empty when there is none.
    collection& collection_for(array_const_ref<char> name);
    // The collection of the purpose's name, or null; nothing is created.
    collection* find(int32_t value) noexcept;
    // Every CERTIFICATE and TRUSTED CERTIFICATE block of a PEM text into the collection; blocks that
    // do not parse are skipped. The number added.
    static int32_t add_pem_bundle(collection& target, array_const_ref<char> text);
    // True when any of the listed collections (null ones skipped) holds the certificate.
    static bool contains(array_const_ref<const collection*> collections, const certificate& record);
    // Appends issuers found in the pool to the chain (leaf first), stopping at a repeat.
    void complete_chain(array<const certificate*>& chain) const;

    // Read by tests: the pool's size and a certificate's holder count (0 when absent).
    int32_t pool_size() const noexcept { return m_pool.size(); }
    int32_t holders(const identity& key) const noexcept;

private:
    struct pool_entry
    {
        identity key;
        int32_t count = 0;
        std::unique_ptr<certificate> record;
    };
    struct name_less
    {
        bool operator()(const string& a, const string& b) const noexcept;
    };

    int32_t pool_index(const identity& key) const noexcept;

    array<std::unique_ptr<pool_entry>> m_pool;
    std::map<string, std::unique_ptr<collection>, name_less> m_collections;
};
} // namespace qor::public_key_cryptography
