/*
 * Makes a root, an intermediate and a leaf with the openssl command line and checks certificate
 * storage on them: how collections share one pool, what a PEM bundle contributes and how a lone
 * leaf grows into a chain. Each test builds its own files and must see that the script succeeded
 * before it reads them. The bytes then go as views into a collection that belongs to a store, and
 * the tests look at the counts, indexes and pointers that come back.
 */
#include "crypto/qor_asn1.h"
#include "crypto/qor_certificate_store.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace pkc = qor::public_key_cryptography;
using store = pkc::certificate_store;

// Root, intermediate and leaf made by openssl in one run, as DER and as PEM.
struct chain_files
{
    qor::test::temp_folder folder;
    // Stays false unless the script exits with 0; its `set -e` ends the run at a failing command.
    bool made = false;

    chain_files()
    {
        folder.write("make.sh", R"(set -e
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:a.example.org
X
openssl req -x509 -newkey rsa:1024 -nodes -keyout root.key -subj /CN=Root -days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out root.pem 2>/dev/null
openssl req -newkey rsa:1024 -nodes -keyout inter.key -subj /CN=Inter -out inter.csr 2>/dev/null
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile ext.cnf -extensions ca -out inter.pem 2>/dev/null
openssl req -newkey rsa:1024 -nodes -keyout leaf.key -subj /CN=a.example.org -out leaf.csr 2>/dev/null
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 30 -extfile ext.cnf -extensions leaf -out leaf.pem 2>/dev/null
for c in root inter leaf; do openssl x509 -in $c.pem -outform DER -out $c.der; done
)");
        made = qor::test::run_program({"sh", "-c", "cd '" + folder.path("") + "' && sh make.sh"}) == 0;
    }

    std::string der(const std::string& name) const { return folder.read(name + ".der"); }
    std::string pem(const std::string& name) const { return folder.read(name + ".pem"); }
};

// The length comes from size(), so zero bytes inside DER are kept. A view of a temporary such as
// files.der("root") may be used until the end of the full expression, which covers the add_der
// calls here.
qor::array_const_ref<unsigned char> view(const std::string& s)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

// A failed read is recorded but does not stop the test, since the ASSERT macros need a function
// returning void. Callers pass temporary strings, so the record must not depend on the DER bytes
// once it is read.
pkc::certificate parse(const std::string& der)
{
    pkc::certificate out;
    EXPECT_TRUE(out.read(view(der)));
    return out;
}

TEST(certificate_store, one_pool_entry_per_certificate)
{
    chain_files files;
    ASSERT_TRUE(files.made);
    store s;
    store::collection& trusted = s.collection_for(store::purpose_name(store::trusted_certificates));
    int32_t first = -1, second = -1;
    ASSERT_TRUE(trusted.add_der(view(files.der("root")), &first));
    // Bytes after the certificate do not matter: the add succeeds and gives the index of the entry
    // already there.
    ASSERT_TRUE(trusted.add_der(view(files.der("root") + "trailing"), &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(s.pool_size(), 1);
    const store::identity root = store::identity_digest(parse(files.der("root")));
    EXPECT_EQ(s.holders(root), 1);

    // Another signature over the same tbsCertificate is the same certificate.
    std::string resigned = files.der("root");
    // The signature is the last element of a certificate's DER, so this flip leaves the lengths
    // and the tbsCertificate as they were.
    resigned.back() = char(resigned.back() ^ 0x01);
    ASSERT_TRUE(trusted.add_der(view(resigned), &second));
    EXPECT_EQ(first, second);
    EXPECT_FALSE(trusted.add_der(view(files.der("root").substr(0, 100))));

    // Two collections share the entry; clearing one leaves the other's hold.
    EXPECT_EQ(&s.collection_for("trusted certificates"), &trusted);
    // `trusted` is used again after this second collection is created, so adding a collection must
    // not move those already handed out.
    store::collection& servers = s.collection_for(store::purpose_name(store::trusted_tls_server_certificates));
    ASSERT_TRUE(servers.add_der(view(files.der("root"))));
    ASSERT_TRUE(servers.add_der(view(files.der("leaf"))));
    EXPECT_EQ(s.pool_size(), 2);
    EXPECT_EQ(s.holders(root), 2);
    // Before the clear the root has two holders and the leaf one. Afterwards the root has one and
    // the leaf none, so the pool falls from 2 to 1.
    servers.clear();
    EXPECT_EQ(s.holders(root), 1);
    EXPECT_EQ(s.pool_size(), 1);
    const pkc::certificate root_record = parse(files.der("root"));
    // A null entry in the list is passed over.
    const store::collection* lists[] = {nullptr, &trusted};
    EXPECT_TRUE(store::contains(lists, root_record));
    const store::collection* only_servers[] = {&servers, nullptr};
    EXPECT_FALSE(store::contains(only_servers, root_record));
    EXPECT_EQ(s.find(store::trusted_certificates), &trusted);
    // Unlike collection_for, find creates nothing, so a purpose not asked for before gives null.
    EXPECT_EQ(s.find(store::tls_client_certificates), nullptr);
    EXPECT_EQ(std::string(store::purpose_name(7).begin(), store::purpose_name(7).end()), "!!!");
}

TEST(certificate_store, pem_bundle_keeps_only_good_certificates)
{
    chain_files files;
    ASSERT_TRUE(files.made);
    const std::string corrupt = "-----BEGIN CERTIFICATE-----\nMIIBAAAAAAAAAAAAAAAA\n-----END CERTIFICATE-----\n";
    // Three PEM blocks: a certificate, a private key and a certificate frame whose body does not
    // parse. The count returned is that of certificates added, here 1.
    const std::string bundle = files.pem("root") + files.folder.read("leaf.key") + corrupt;
    store s;
    store::collection& trusted = s.collection_for("Trusted Certificates");
    EXPECT_EQ(store::add_pem_bundle(trusted, qor::array_const_ref<char>(bundle.data(), int32_t(bundle.size()))), 1);
    EXPECT_EQ(trusted.size(), 1);
    EXPECT_EQ(s.pool_size(), 1);
}

TEST(certificate_store, chain_completion_stops_at_the_root)
{
    chain_files files;
    ASSERT_TRUE(files.made);
    store s;
    store::collection& trusted = s.collection_for("Trusted Certificates");
    ASSERT_TRUE(trusted.add_der(view(files.der("inter"))));
    ASSERT_TRUE(trusted.add_der(view(files.der("root"))));
    const pkc::certificate leaf = parse(files.der("leaf"));
    qor::array<const pkc::certificate*> chain;
    chain.push_back(&leaf);
    // The leaf names Inter as its issuer and Inter names Root, so the chain grows from 1 to 3.
    // Root names itself, which ends the search.
    s.complete_chain(chain);
    ASSERT_EQ(chain.size(), 3);
    EXPECT_EQ(chain[1]->tbs.serial_number, parse(files.der("inter")).tbs.serial_number);
    EXPECT_TRUE(chain[2]->tbs.subject == parse(files.der("root")).tbs.subject);

    store empty;
    qor::array<const pkc::certificate*> alone;
    alone.push_back(&leaf);
    empty.complete_chain(alone);
    EXPECT_EQ(alone.size(), 1);
}
} // namespace
