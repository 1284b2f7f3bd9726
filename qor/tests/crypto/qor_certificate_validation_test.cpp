/*
 * Makes certificate chains with the openssl command line, many with a single flaw, and checks the
 * validator's verdicts on them, often beside those of X509_verify_cert. A fixture runs its shell
 * script once per suite and keeps the files in a static folder; the matrix script also writes a
 * results file, from which named scenarios are loaded. Given a scenario and a server identity, one
 * helper asks this library and another asks OpenSSL. Further tests call path validation directly
 * and read the report a rejection logs, or cover host patterns and IPv6 text. Tests that need
 * certificates must first assert that the script succeeded.
 */
#include "core/qor_base64.h"
#include "crypto/qor_certificate_validation.h"
#include "qor_test_child.h"
#include "qor_test_incidents.h"
#include "text/qor_net_address_text.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace
{
namespace pkc = qor::public_key_cryptography;
using store = pkc::certificate_store;

// The extension sections, the keys, a signing helper, the root, and an intermediate with a leaf below it.
const char* common_script = R"sh(set -e
cat > ext.cnf <<'X'
[root]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[ca0]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[notca]
basicConstraints=critical,CA:FALSE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[nc_other]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
nameConstraints=critical,permitted;DNS:other.org
[nc_same]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
nameConstraints=critical,permitted;DNS:example.org
[ds_ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[lax]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
subjectKeyIdentifier=hash
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:a.example.org
[client]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:a.example.org
[wild]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:*.b.c
[iponly]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=IP:192.0.2.1
[name_and_ip]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:a.example.org,IP:192.0.2.1,IP:2001:db8::1
X
# The leaf, intermediate and root sections again with one extension more: an unknown one (critical or
# not), certificatePolicies and the CA-only constraints, each critical.
LEAF_VARIANTS="unknown unknown_noncritical policies names policy_constraints any_policy"
CA_VARIANTS="unknown policies policy_constraints any_policy"
ROOT_VARIANTS="unknown policies names"
extension() {
  case $1 in
    unknown) echo '1.3.6.1.4.1.55555.1=critical,DER:05:00' ;;
    unknown_noncritical) echo '1.3.6.1.4.1.55555.1=DER:05:00' ;;
    policies) echo 'certificatePolicies=critical,1.2.3.4' ;;
    names) echo 'nameConstraints=critical,permitted;DNS:example.org' ;;
    policy_constraints) echo 'policyConstraints=critical,inhibitPolicyMapping:0' ;;
    any_policy) echo 'inhibitAnyPolicy=critical,0' ;;
  esac
}
variant() { printf '[%s_%s]\n' "$1" "$2"; sed -n "/^\[$1\]/,/^\[/{/^\[/!p}" ext.cnf; extension $2; }
{
  for v in $LEAF_VARIANTS; do variant leaf $v; done
  for v in $CA_VARIANTS; do variant ca $v; done
  for v in $ROOT_VARIANTS; do variant root $v; done
} > variants.cnf
cat variants.cnf >> ext.cnf
for k in root inter inter2 leaf; do openssl genrsa -out $k.key 1024 2>/dev/null; done
NOW=$(date +%s)
DAY=86400
serial=100
# sign NAME CN DAYS ISSUER_CERT ISSUER_KEY SECTION KEY [DIGEST]
sign() {
  serial=$((serial + 1))
  openssl req -new -key $7 -multivalue-rdn -subj "/CN=$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA $4 -CAkey $5 -set_serial $serial -days $3 -extfile ext.cnf -extensions $6 -${8:-sha256} -out $1.pem 2>/dev/null
}
openssl req -new -key root.key -subj /CN=Root -out root.csr
openssl x509 -req -in root.csr -signkey root.key -days 3650 -extfile ext.cnf -extensions root -out root.pem 2>/dev/null
sign inter Inter 3650 root.pem root.key ca inter.key
sign leaf a.example.org 30 inter.pem inter.key leaf leaf.key
)sh";

// Every scenario's certificates, the check time and openssl's verdict.
const char* matrix_script = R"sh(sign inter_short Inter 30 root.pem root.key ca inter.key
sign leaf_long a.example.org 3000 inter_short.pem inter.key leaf leaf.key
sign inter2 Other 3650 root.pem root.key ca inter2.key
sign leaf_other a.example.org 30 inter2.pem inter2.key leaf leaf.key
sign inter_notca Inter 3650 root.pem root.key notca inter.key
sign leaf_notca a.example.org 30 inter_notca.pem inter.key leaf leaf.key
sign inter_a0 InterA 3650 root.pem root.key ca0 inter.key
sign inter_b InterB 3650 inter_a0.pem inter.key ca inter2.key
sign leaf_deep a.example.org 30 inter_b.pem inter2.key leaf leaf.key
sign inter_nc_other Inter 3650 root.pem root.key nc_other inter.key
sign leaf_nc_other a.example.org 30 inter_nc_other.pem inter.key leaf leaf.key
sign inter_nc_same Inter 3650 root.pem root.key nc_same inter.key
sign leaf_nc_same a.example.org 30 inter_nc_same.pem inter.key leaf leaf.key
sign leaf_client a.example.org 30 inter.pem inter.key client leaf.key
sign inter_md5 Inter 3650 root.pem root.key ca inter.key md5
sign leaf_md5 a.example.org 30 inter_md5.pem inter.key leaf leaf.key
sign leaf_wild w 30 inter.pem inter.key wild leaf.key
sign leaf_ip a.example.org 30 inter.pem inter.key iponly leaf.key
sign leaf_name_and_ip a.example.org 30 inter.pem inter.key name_and_ip leaf.key
# A root whose own constraints forbid issuing.
openssl req -new -key root.key -subj /CN=LaxRoot -out laxroot.csr
openssl x509 -req -in laxroot.csr -signkey root.key -days 3650 -extfile ext.cnf -extensions lax -out laxroot.pem 2>/dev/null
sign inter_lax Inter 3650 laxroot.pem root.key ca inter.key
sign leaf_lax a.example.org 30 inter_lax.pem inter.key leaf leaf.key
if openssl verify -x509_strict -purpose sslserver -CAfile laxroot.pem -untrusted inter_lax.pem leaf_lax.pem >/dev/null 2>&1; then echo 0; else echo 1; fi > lax_result
# Critical extensions in each place, and multi-valued names.
for v in $LEAF_VARIANTS; do
  sign leaf_$v a.example.org 30 inter.pem inter.key leaf_$v leaf.key
done
for v in $CA_VARIANTS; do
  sign inter_$v Inter 3650 root.pem root.key ca_$v inter.key
  sign leaf_under_$v a.example.org 30 inter_$v.pem inter.key leaf leaf.key
done
# The roots keep the name and key of root.pem, so the chain of inter.pem ends at each of them.
for v in $ROOT_VARIANTS; do
  openssl x509 -req -in root.csr -signkey root.key -days 3650 -extfile ext.cnf -extensions root_$v -out root_$v.pem 2>/dev/null
done
sign inter_multi "Inter+O=Example Org+OU=Unit" 3650 root.pem root.key ca inter.key
sign leaf_multi "a.example.org+O=Example Org" 30 inter_multi.pem inter.key leaf leaf.key
# A broken signature: the last byte of the leaf's DER flipped.
openssl x509 -in leaf.pem -outform DER -out leaf_broken.der
python3 -c "import sys; b=bytearray(open('leaf_broken.der','rb').read()); b[-1]^=1; open('leaf_broken.der','wb').write(b)"
openssl x509 -inform DER -in leaf_broken.der -out leaf_broken.pem
LEAF_END=$(date -d "$(openssl x509 -enddate -noout -in leaf.pem | cut -d= -f2)" +%s)
# scenario NAME LEAF INTERMEDIATES TIME [ROOT]
scenario() {
  echo "$1 $2 $4 ${5:-root} $3" >> results
}
: > results
scenario good leaf inter $((NOW + DAY))
scenario expired_leaf leaf inter $((NOW + 60 * DAY))
scenario expired_intermediate leaf_long inter_short $((NOW + 60 * DAY))
scenario not_yet_valid leaf inter $((NOW - 2 * DAY))
scenario wrong_issuer leaf_other inter $((NOW + DAY))
scenario broken_signature leaf_broken inter $((NOW + DAY))
scenario ca_false_intermediate leaf_notca inter_notca $((NOW + DAY))
scenario path_length leaf_deep "inter_b inter_a0" $((NOW + DAY))
scenario name_constraint_violated leaf_nc_other inter_nc_other $((NOW + DAY))
scenario client_auth_only leaf_client inter $((NOW + DAY))
scenario name_constraint_satisfied leaf_nc_same inter_nc_same $((NOW + DAY))
scenario md5_intermediate leaf_md5 inter_md5 $((NOW + DAY))
scenario at_not_after leaf inter $LEAF_END
scenario wild_one_label leaf_wild inter $((NOW + DAY))
scenario ip_matches leaf_ip inter $((NOW + DAY))
scenario ip_only_against_name leaf_ip inter $((NOW + DAY))
scenario name_and_ip leaf_name_and_ip inter $((NOW + DAY))
for v in $LEAF_VARIANTS; do scenario leaf_$v leaf_$v inter $((NOW + DAY)); done
for v in $CA_VARIANTS; do scenario intermediate_$v leaf_under_$v inter_$v $((NOW + DAY)); done
for v in $ROOT_VARIANTS; do scenario root_$v leaf inter $((NOW + DAY)) root_$v; done
scenario multi_valued_names leaf_multi inter_multi $((NOW + DAY))
)sh";

// Intermediates that may not issue: keyUsage without keyCertSign, version 1 (no extensions), an ECDSA key.
const char* refusal_script = R"sh(sign inter_ds Inter 3650 root.pem root.key ds_ca inter.key
openssl req -new -key inter.key -subj /CN=Inter -out inter_v1.csr
openssl x509 -req -in inter_v1.csr -CA root.pem -CAkey root.key -set_serial 900 -days 3650 -sha256 -out inter_v1.pem 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out inter_ec.key
sign inter_ec InterEc 3650 root.pem root.key ca inter_ec.key
sign leaf_ec a.example.org 30 inter_ec.pem inter_ec.key leaf leaf.key
)sh";

// Runs the common part and then the script in the folder; every PEM certificate is also written as DER.
bool make_certificates(const qor::test::temp_folder& folder, const char* script)
{
    // The order matters: the common part sets `set -e`, writes ext.cnf and defines the sign
    // function that the scenario part calls, and the loop at the end can convert only what both
    // have made. The `|| true` keeps one PEM file that cannot be converted from ending the script
    // with a failure.
    folder.write("make.sh", std::string(common_script) + script +
                                "for f in *.pem; do openssl x509 -in $f -outform DER -out ${f%.pem}.der 2>/dev/null "
                                "|| true; done\n");
    // The `&&` keeps the script from running in the wrong directory if cd fails. The error output
    // goes to make.err, which tests print when the result is false.
    return qor::test::run_program({"sh", "-c", "cd '" + folder.path("") + "' && sh make.sh"}, {},
                                  folder / "make.err") == 0;
}

// One line of the matrix script's results file. Certificates are given by base name, and the
// readers append ".der".
struct scenario
{
    std::string leaf;
    // Ordered from the leaf's issuer upwards, as path_length shows with inter_b before inter_a0.
    // The order is kept when the chain is handed to the validator.
    std::vector<std::string> intermediates;
    // The moment of the check in Unix seconds, computed by the script from its own start time or
    // from the leaf's end date.
    int64_t time = 0;
    // The one trusted certificate.
    std::string root;
};

// Frees an OpenSSL object at the end of its scope with the function given as template argument, so
// an exception or early return in between leaks nothing. Copying is deleted because two owners
// would free the same pointer twice.
template <typename T, void (*Free)(T*)>
struct openssl_owned
{
    T* p;
    explicit openssl_owned(T* value) : p(value) {}
    openssl_owned(const openssl_owned&) = delete;
    openssl_owned& operator=(const openssl_owned&) = delete;
    ~openssl_owned() { Free(p); }
};

// The stack owns the certificates pushed onto it, and sk_X509_free would release the stack but not
// its elements. The wrapper also gives the call the one-argument form that openssl_owned needs.
void free_certificates(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}

// The folder, the success flag and the scenarios are static, so the tests of this suite share one
// run of the script. They must treat the files as read-only, or the result would depend on the
// order in which tests run.
class chain_matrix : public ::testing::Test
{
protected:
    // Runs before the first test of the suite. If the script fails, the results may be absent or
    // cut short and `scenarios` incomplete, which is why the tests assert `made` before they look
    // anything up.
    static void SetUpTestSuite()
    {
        folder = new qor::test::temp_folder;
        made = make_certificates(*folder, matrix_script);
        std::istringstream in(folder->read("results"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, intermediate;
            scenario s;
            // The intermediates come last because their number varies. A line reads "path_length
            // leaf_deep TIME root inter_b inter_a0": four fixed fields, after which the loop takes
            // names until the line runs out.
            fields >> name >> s.leaf >> s.time >> s.root;
            while (fields >> intermediate)
                s.intermediates.push_back(intermediate);
            scenarios[name] = s;
        }
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // Our verdict for the scenario, the server named by host and addresses.
    static bool ours(const std::string& name, const pkc::server_identity& identity)
    {
        // An unknown scenario name throws here, where operator[] would quietly add an empty
        // scenario.
        const scenario& s = scenarios.at(name);
        // The leaf goes first and the intermediates follow, the order in which a TLS server sends
        // its chain.
        std::vector<std::string> ders = {folder->read(s.leaf + ".der")};
        for (const std::string& i : s.intermediates)
            ders.push_back(folder->read(i + ".der"));
        // The views are taken after the last push_back into `ders`. A view taken earlier could be
        // left pointing at a string that the growing vector has moved.
        std::vector<pkc::bytes_view> received;
        for (const std::string& d : ders)
            received.emplace_back(reinterpret_cast<const unsigned char*>(d.data()), int32_t(d.size()));
        // Holds nothing but the scenario's root. The root is not among the received certificates,
        // so the validator has to get it from this store to complete the path.
        store trusted_store;
        store::collection& roots = trusted_store.collection_for(store::purpose_name(store::trusted_certificates));
        const std::string root = folder->read(s.root + ".der");
        EXPECT_TRUE(
            roots.add_der(pkc::bytes_view(reinterpret_cast<const unsigned char*>(root.data()), int32_t(root.size()))));
        // The server collection was never asked for in this store, so the second lookup yields
        // null. The scenarios are thus decided by path validation and not by a directly trusted
        // leaf.
        const store::collection* lists[] = {trusted_store.find(store::trusted_certificates),
                                            trusted_store.find(store::trusted_tls_server_certificates)};
        return pkc::verify_server_certificate_chain(
            &identity, qor::array_const_ref<pkc::bytes_view>(received.data(), int32_t(received.size())), trusted_store,
            lists, qor::time::parts::from_unix_seconds(s.time));
    }

    // OpenSSL's verdict on the same chain for the same server: X509_verify_cert with the scenario's root
    // as the one trust anchor, the strict checks and the TLS server purpose.
    static bool theirs(const std::string& name, const pkc::server_identity& identity)
    {
        const scenario& s = scenarios.at(name);
        // Returns a new X509 that the caller has to free. A failed parse is recorded and gives
        // null, as ASSERT cannot be used in a lambda that returns a value.
        const auto load = [](const std::string& certificate) {
            const std::string der = folder->read(certificate + ".der");
            // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a
            // separate cursor.
            const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
            X509* made = d2i_X509(nullptr, &cursor, long(der.size()));
            EXPECT_NE(made, nullptr) << certificate;
            return made;
        };
        // Locals are destroyed in reverse order, so the context goes first and then the root, the
        // store, the stack and the leaf. The context does not own the leaf or the stack and must
        // not outlive them; keep the declarations in this order.
        const openssl_owned<X509, X509_free> leaf(load(s.leaf));
        const openssl_owned<STACK_OF(X509), free_certificates> untrusted(sk_X509_new_null());
        // Pushing stores the pointer without taking another reference, so from here on the stack's
        // wrapper is what frees the certificate.
        for (const std::string& i : s.intermediates)
            sk_X509_push(untrusted.p, load(i));
        const openssl_owned<X509_STORE, X509_STORE_free> anchors(X509_STORE_new());
        const openssl_owned<X509, X509_free> root(load(s.root));
        // The store takes its own reference, so the wrapper around the root still has one of its
        // own to release.
        X509_STORE_add_cert(anchors.p, root.p);
        const openssl_owned<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
        EXPECT_EQ(X509_STORE_CTX_init(context.p, anchors.p, leaf.p, untrusted.p), 1);
        // A get0 function lends its result: the parameters belong to the context and must not be
        // freed here. They have to be filled in before X509_verify_cert runs.
        X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.p);
        X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_X509_STRICT);
        // The purpose makes the extended key usage count: a leaf limited to clientAuth, as in
        // client_auth_only, is refused. Without the time set next, OpenSSL would check against the
        // current clock and the expiry scenarios would mean nothing.
        X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set_time(parameters, time_t(s.time));
        // The host and the IPv4 address are the parts of the identity that reach OpenSSL. The
        // verification name and the IPv6 address are not passed on, so identities that use them
        // cannot be compared through this function.
        if (!identity.host.empty())
            X509_VERIFY_PARAM_set1_host(parameters, identity.host.data(), size_t(identity.host.size()));
        // Zero stands for no address. Otherwise the number is split with its highest byte first,
        // the network order OpenSSL expects: 0xC0000201 becomes C0 00 02 01, which is 192.0.2.1.
        if (identity.ipv4 != 0) {
            const unsigned char address[4] = {(unsigned char)(identity.ipv4 >> 24),
                                              (unsigned char)(identity.ipv4 >> 16), (unsigned char)(identity.ipv4 >> 8),
                                              (unsigned char)identity.ipv4};
            X509_VERIFY_PARAM_set1_ip(parameters, address, sizeof address);
        }
        // The result can be negative on an error as well as 0 for a refusal, so it is compared
        // with 1 and not used as a truth value.
        return X509_verify_cert(context.p) == 1;
    }

    // The other members keep their defaults, so the server is known by this name alone until a
    // test sets more.
    static pkc::server_identity host(const char* name)
    {
        pkc::server_identity identity;
        identity.host = name;
        return identity;
    }

    static qor::test::temp_folder* folder;
    static bool made;
    // Keyed by scenario name. Tests that need a moment at which the ordinary chain is valid take
    // the time of "good", one day after the script started.
    static std::map<std::string, scenario> scenarios;
};

qor::test::temp_folder* chain_matrix::folder = nullptr;
bool chain_matrix::made = false;
std::map<std::string, scenario> chain_matrix::scenarios;

// Both verdicts are compared with a written expectation and not just with each other, so the test
// also fails when the two agree on a wrong answer.
TEST_F(chain_matrix, agrees_with_openssl)
{
    ASSERT_TRUE(made) << folder->read("make.err");
    // Most refusals have one cause. For expired_intermediate the leaf is valid for 3000 days and
    // its issuer for 30, and the check comes on day 60, so just the intermediate has run out. For
    // path_length, inter_a0 has a path length of 0, yet another CA, inter_b, stands between it and
    // the leaf. For wrong_issuer, the leaf was signed by inter2 but is sent with inter.
    const struct
    {
        const char* name;
        bool accepted;
    } rows[] = {
        {"good", true},
        {"expired_leaf", false},
        {"expired_intermediate", false},
        {"not_yet_valid", false},
        {"wrong_issuer", false},
        {"broken_signature", false},
        {"ca_false_intermediate", false},
        {"path_length", false},
        {"name_constraint_violated", false},
        {"client_auth_only", false},
        // A leaf that demands to be refused unless its extension is understood.
        {"leaf_unknown", false},
        {"leaf_unknown_noncritical", true},
        // Neither processes certificate policies; the CA-only constraints bind nothing below a leaf.
        {"leaf_policies", true},
        {"leaf_names", true},
        {"leaf_policy_constraints", true},
        {"leaf_any_policy", true},
        {"intermediate_unknown", false},
        {"root_unknown", false},
        {"multi_valued_names", true},
    };
    for (const auto& row : rows) {
        // A misspelt or missing scenario is reported by name here; otherwise the lookup in the
        // helpers would throw.
        ASSERT_EQ(scenarios.count(row.name), 1u) << row.name;
        EXPECT_EQ(theirs(row.name, host("a.example.org")), row.accepted) << row.name;
        EXPECT_EQ(ours(row.name, host("a.example.org")), row.accepted) << row.name;
    }
}

// Where we differ from openssl on purpose.
TEST_F(chain_matrix, deliberate_differences)
{
    // Where OpenSSL's verdict is asserted too, a change on either side shows up. For at_not_after
    // just our own verdict is pinned: the check time is the leaf's end date, to the second.
    ASSERT_TRUE(made);
    const auto a = host("a.example.org");
    // Certificate policies and name constraints are not processed: a root or intermediate that makes
    // one of them or of the policy constraints critical fails the chain, where openssl processes it.
    for (const char* name : {"name_constraint_satisfied", "intermediate_policies", "intermediate_policy_constraints",
                             "intermediate_any_policy", "root_policies", "root_names"}) {
        // In name_constraint_satisfied the intermediate permits example.org and the leaf is
        // a.example.org, so OpenSSL finds the constraint met. Our refusal comes from the extension
        // being critical, not from the name.
        EXPECT_TRUE(theirs(name, a)) << name;
        EXPECT_FALSE(ours(name, a)) << name;
    }
    // MD5 is refused in any link, where openssl still takes it.
    EXPECT_TRUE(theirs("md5_intermediate", a));
    // The MD5 signature is the one on the intermediate; the leaf below it is signed with SHA-256.
    // Looking at the leaf alone would miss it.
    EXPECT_FALSE(ours("md5_intermediate", a));
    // The end of the validity period is still inside it.
    EXPECT_TRUE(ours("at_not_after", a));
    // An IP-only subjectAltName never matches a host name; openssl falls back to the commonName.
    EXPECT_TRUE(theirs("ip_only_against_name", a));
    EXPECT_FALSE(ours("ip_only_against_name", a));
}

TEST_F(chain_matrix, path_validation_results)
{
    // These checks call validate_chain directly, with the root already at the end of the chain. No
    // host name or collection takes part, and the exact result code is compared.
    ASSERT_TRUE(made);
    // The chain arrays hold raw pointers, so the unique_ptr results must stay in scope while a
    // chain is used. The DER string ends with the lambda, so the record has to stand on its own.
    const auto load = [](const std::string& name) {
        auto record = std::make_unique<pkc::certificate>();
        const std::string der = folder->read(name + ".der");
        EXPECT_TRUE(
            record->read(pkc::bytes_view(reinterpret_cast<const unsigned char*>(der.data()), int32_t(der.size()))));
        return record;
    };
    const auto leaf_md5 = load("leaf_md5"), inter_md5 = load("inter_md5"), root = load("root"), leaf = load("leaf"),
               inter = load("inter"), leaf_deep = load("leaf_deep"), inter_b = load("inter_b"),
               inter_a0 = load("inter_a0");
    const auto t = qor::time::parts::from_unix_seconds(scenarios["good"].time);
    // A chain runs from the leaf at index 0 to the trusted root at the end, and each certificate
    // is checked against the next one.
    const pkc::certificate* md5_chain[] = {leaf_md5.get(), inter_md5.get(), root.get()};
    EXPECT_EQ(pkc::x509::validate_chain(md5_chain, t), pkc::x509::unsupported_algorithm);
    const pkc::certificate* good_chain[] = {leaf.get(), inter.get(), root.get()};
    EXPECT_EQ(pkc::x509::validate_chain(good_chain, t), pkc::x509::valid);
    // inter_a0 allows no further CA below it, but inter_b is one. The signatures and dates are
    // good, so the result is bad_chain and not bad_certificate.
    const pkc::certificate* deep_chain[] = {leaf_deep.get(), inter_b.get(), inter_a0.get(), root.get()};
    EXPECT_EQ(pkc::x509::validate_chain(deep_chain, t), pkc::x509::bad_chain);
    // The root's own basic constraints and key usage are not examined; openssl refuses this chain.
    const auto leaf_lax = load("leaf_lax"), inter_lax = load("inter_lax"), lax_root = load("laxroot");
    // laxroot is marked CA:FALSE and its key usage lacks keyCertSign, but it did sign inter_lax,
    // and that is enough for validate_chain.
    const pkc::certificate* lax_chain[] = {leaf_lax.get(), inter_lax.get(), lax_root.get()};
    EXPECT_EQ(pkc::x509::validate_chain(lax_chain, t), pkc::x509::valid);
    // The script writes 1 when `openssl verify` refuses the chain. It runs the command inside an
    // `if`, where a failure does not trigger `set -e`, and echo adds the newline.
    EXPECT_EQ(folder->read("lax_result"), "1\n");
    // A lone certificate has no issuer after it, so it is refused even though it is valid in
    // itself.
    const pkc::certificate* one[] = {leaf.get()};
    EXPECT_EQ(pkc::x509::validate_chain(one, t), pkc::x509::bad_chain);
}

// The attribute names of the one report a rejection commits, in order, and the report itself.
std::vector<std::string> report_keys(const qor_test::incident_recorder& recorder, qor_test::logged_entry& report)
{
    // Stays empty when no rejection was logged, and `report` is then left unchanged, so callers
    // should look at the keys before they rely on the report.
    std::vector<std::string> keys;
    for (const auto& entry : recorder.entries())
        if (entry.message == "Cannot validate certificate chain") {
            // If several rejections were logged, the last one wins: the report is overwritten and
            // the keys start afresh. Clear the recorder between cases, or count the entries, to be
            // sure which call is being looked at.
            report = entry;
            keys.clear();
            for (const auto& [key, value] : entry.attributes)
                keys.push_back(key);
        }
    return keys;
}

// The report's Base64 attribute is the certificate's DER, and its XML attribute is that certificate's form.
void expect_certificate(const qor_test::logged_entry& report, const std::string& key, const std::string& der,
                        const pkc::certificate& record)
{
    const std::string text = report.attribute(key);
    // The Base64 text has to be broken into lines, the first at most 70 characters long. Text
    // without a newline fails as well, because find then returns npos, the largest size_t.
    EXPECT_LE(text.find('\n'), 70u) << key;
    qor::array<unsigned char> decoded;
    // The expected result is the length of the encoded text, so the decoder has to get through all
    // of it, line breaks included, and not stop early at a character it does not know.
    EXPECT_EQ(qor::base64::append_decoded(decoded, qor::array_const_ref<char>(text.data(), int32_t(text.size())),
                                          qor::base64::standard_alphabet),
              int32_t(text.size()))
        << key;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data()), size_t(decoded.size())), der) << key;
    // The XML form sits under the same key with " XML" added, so one key is enough to check both
    // attributes.
    const std::string xml = report.attribute(key + " XML");
    qor::xml::tree parsed;
    EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << key;
    EXPECT_NE(parsed.children.find_path("TbsCertificate", "Validity"), nullptr) << key;
    // The serial number ties the XML to this very certificate. The script numbers what it signs
    // from 101, so inter has the single byte 65 in hexadecimal and the attribute must read "65".
    const pkc::bytes_view serial_bytes = record.tbs.serial_number.view();
    std::string serial =
        qor::test::to_hex(std::string(reinterpret_cast<const char*>(serial_bytes.data()), size_t(serial_bytes.size())));
    // The report writes hexadecimal letters in upper case. The cast is there because toupper is
    // defined for unsigned char values and EOF, not for a negative char.
    for (char& c : serial)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(qor_test::std_text(parsed.children.get("TbsCertificate").attributes.get("SerialNumber").value), serial)
        << key;
}

TEST_F(chain_matrix, rejection_reports_carry_the_certificates)
{
    ASSERT_TRUE(made);
    // Returns the DER beside the record, since expect_certificate compares the report with the
    // exact bytes of the file.
    const auto load = [](const std::string& name) {
        auto record = std::make_unique<pkc::certificate>();
        const std::string der = folder->read(name + ".der");
        EXPECT_TRUE(
            record->read(pkc::bytes_view(reinterpret_cast<const unsigned char*>(der.data()), int32_t(der.size()))));
        return std::make_pair(std::move(record), der);
    };
    const auto [leaf, leaf_der] = load("leaf");
    const auto [inter, inter_der] = load("inter");
    const auto [root, root_der] = load("root");
    const auto t = qor::time::parts::from_unix_seconds(scenarios["good"].time);
    // Set up before the first validation and cleared before each later one, so that report_keys
    // finds the report of the latest call.
    qor_test::incident_recorder recorder;
    qor_test::logged_entry report;

    // The one rejection in this test that is logged at debug level. It has no certificate
    // attributes, and its reason calls the chain empty although the leaf is in it: there is no
    // issuer to check the leaf against.
    const pkc::certificate* one[] = {leaf.get()};
    EXPECT_EQ(pkc::x509::validate_chain(one, t), pkc::x509::bad_chain);
    EXPECT_EQ(report_keys(recorder, report), std::vector<std::string>{"Reason"});
    EXPECT_EQ(report.level, qor::incident::level::debug);
    EXPECT_EQ(report.attribute("Reason"), "The chain is empty");

    recorder.clear();
    // The intermediate is left out, so the leaf's signature, made with Inter's key, is checked
    // with Root's key and fails. The issuer name does not fit either, but the reason reported is
    // the signature. Both certificates of the failing pair are shown.
    const pkc::certificate* skipped[] = {leaf.get(), root.get()};
    EXPECT_EQ(pkc::x509::validate_chain(skipped, t), pkc::x509::bad_certificate);
    EXPECT_EQ(report_keys(recorder, report),
              (std::vector<std::string>{"Reason", "Subject Certificate XML", "Issuer Certificate XML",
                                        "Subject Certificate", "Issuer Certificate"}));
    EXPECT_EQ(report.level, qor::incident::level::warning);
    EXPECT_EQ(report.attribute("Reason"), "A certificate's signature is not valid");
    expect_certificate(report, "Subject Certificate", leaf_der, *leaf);
    expect_certificate(report, "Issuer Certificate", root_der, *root);

    recorder.clear();
    // The LL suffix is needed: 200 * 365 * 86400 is 6,307,200,000, more than a 32-bit int can
    // hold.
    const auto late = qor::time::parts::from_unix_seconds(scenarios["good"].time + 200LL * 365 * 86400);
    // Two hundred years on, all three certificates have expired. The report names the root and
    // gives its dates, so the root's validity has to be tested before that of the certificates
    // below it.
    const pkc::certificate* good[] = {leaf.get(), inter.get(), root.get()};
    EXPECT_EQ(pkc::x509::validate_chain(good, late), pkc::x509::bad_certificate);
    EXPECT_EQ(report_keys(recorder, report),
              (std::vector<std::string>{"Reason", "Time", "Not Valid Before", "Not Valid After", "Certificate XML",
                                        "Certificate"}));
    EXPECT_EQ(report.attribute("Reason"), "The trusted root certificate is expired (or is not valid yet)");
    EXPECT_EQ(report.attribute("Time"), qor_test::std_text(late.to_iso8601w3c_string(5)));
    EXPECT_EQ(report.attribute("Not Valid After"), qor_test::std_text(root->tbs.not_after.to_iso8601w3c_string(5)));

    recorder.clear();
    // A leaf stands where an issuer belongs. Several things are wrong with this chain, so the
    // result code is left open and the test pins the reason: the leaf's basic constraints say it
    // is no CA.
    const pkc::certificate* misplaced[] = {inter.get(), leaf.get(), inter.get(), root.get()};
    EXPECT_NE(pkc::x509::validate_chain(misplaced, t), pkc::x509::valid);
    report_keys(recorder, report);
    EXPECT_EQ(report.attribute("Reason"), "An issuer certificate uses unsupported version or is not intended for "
                                          "signing other certificates");
    // The attribute shows the encoded number, which is one less than the usual name: 2 means X.509
    // version 3, and a version 1 certificate shows 0.
    EXPECT_EQ(report.attribute("Version"), "2");
    // "No" stands for an extension that is present and denies CA status. A certificate without the
    // extension shows "Null", as the version 1 case in issuer_refusals does.
    EXPECT_EQ(report.attribute("Basic Constraints CA"), "No");
}

// A leaf's critical extension that no reader takes is refused as an issuer's is, with the same report;
// a critical certificatePolicies and the CA-only constraints are not.
TEST_F(chain_matrix, critical_extensions_of_the_leaf)
{
    ASSERT_TRUE(made);
    const auto load = [](const std::string& name) {
        auto record = std::make_unique<pkc::certificate>();
        const std::string der = folder->read(name + ".der");
        EXPECT_TRUE(
            record->read(pkc::bytes_view(reinterpret_cast<const unsigned char*>(der.data()), int32_t(der.size()))));
        return record;
    };
    // The issuers are the same for all the rows, so a difference in result can come only from the
    // leaf's added extension.
    const auto inter = load("inter"), root = load("root");
    const auto t = qor::time::parts::from_unix_seconds(scenarios["good"].time);
    const struct
    {
        // The names match the script's leaf_ sections, which copy the ordinary leaf section and
        // add one extension. The first two rows carry the same unknown extension, once critical
        // and once not.
        const char* leaf;
        pkc::x509::chain_validation_result result;
    } leaves[] = {
        {"leaf_unknown", pkc::x509::unsupported_extension},
        {"leaf_unknown_noncritical", pkc::x509::valid},
        {"leaf_policies", pkc::x509::valid},
        {"leaf_names", pkc::x509::valid},
        {"leaf_policy_constraints", pkc::x509::valid},
        {"leaf_any_policy", pkc::x509::valid},
    };
    for (const auto& c : leaves) {
        const auto record = load(c.leaf);
        const pkc::certificate* chain[] = {record.get(), inter.get(), root.get()};
        // A new recorder for each leaf, so that an earlier rejection cannot be taken for a report
        // on a chain that passed.
        qor_test::incident_recorder recorder;
        EXPECT_EQ(pkc::x509::validate_chain(chain, t), c.result) << c.leaf;
        qor_test::logged_entry report;
        const std::vector<std::string> keys = report_keys(recorder, report);
        // An accepted chain must also leave no rejection in the log. There is then no report to
        // examine, so the loop goes on to the next leaf.
        if (c.result == pkc::x509::valid) {
            EXPECT_TRUE(keys.empty()) << c.leaf;
            continue;
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"Reason", "Certificate XML", "Certificate"}));
        EXPECT_EQ(report.attribute("Reason"), "A certificate has unsupported critical extensions");
        expect_certificate(report, "Certificate", folder->read(std::string(c.leaf) + ".der"), *record);
    }
}

// Has its own folder and script because its certificates take no part in the comparison with
// OpenSSL. No results file is written, so there are no scenarios and no stored check time.
class issuer_refusals : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new qor::test::temp_folder;
        made = make_certificates(*folder, refusal_script);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    static qor::test::temp_folder* folder;
    static bool made;
};

qor::test::temp_folder* issuer_refusals::folder = nullptr;
bool issuer_refusals::made = false;

// Issuers that may not issue, and what their reports show.
TEST_F(issuer_refusals, reports)
{
    ASSERT_TRUE(made) << folder->read("make.err");
    using strings = std::vector<std::string>;
    // The attributes in the order in which they are logged: both XML forms come before both Base64
    // forms. The comparison is of whole vectors, so a changed order fails too.
    const strings subject_and_issuer = {"Reason", "Subject Certificate XML", "Issuer Certificate XML",
                                        "Subject Certificate", "Issuer Certificate"};
    // inter_ds and inter_v1 have the name and key of the ordinary intermediate, so the common leaf
    // still verifies under them and the refusal is due to the issuer's own fields. With inter_ec
    // the unsupported signature is the ECDSA one on leaf_ec, so the leaf is the subject shown and
    // inter_ec the issuer.
    const struct
    {
        strings chain;
        pkc::x509::chain_validation_result result;
        strings keys;
        // Attributes with a fixed text. The others in `keys` are certificates, whose contents
        // differ from run to run, and are checked through `shown`.
        std::vector<std::pair<std::string, std::string>> values;
        // Report key of each certificate shown, and the chain index it must show.
        std::vector<std::pair<std::string, int>> shown;
    } cases[] = {
        {{"leaf", "inter_ds", "root"},
         pkc::x509::bad_certificate,
         {"Reason", "Key Usage", "Certificate XML", "Certificate"},
         {{"Reason", "An issuer certificate is not intended for signing other certificates"},
          {"Key Usage",
           "<KeyUsage Identifier=\"2.5.29.15\" IsCritical=\"Yes\">\n  <DigitalSignature/>\n</KeyUsage>\n"}},
         {{"Certificate", 1}}},
        {{"leaf_ec", "inter_ec", "root"},
         pkc::x509::unsupported_algorithm,
         subject_and_issuer,
         {{"Reason", "A certificate uses unsupported signature algorithm"}},
         {{"Subject Certificate", 0}, {"Issuer Certificate", 1}}},
        {{"leaf", "inter_v1", "root"},
         pkc::x509::bad_certificate,
         {"Reason", "Version", "Basic Constraints CA", "Certificate XML", "Certificate"},
         {{"Reason", "An issuer certificate uses unsupported version or is not intended for signing other "
                     "certificates"},
          {"Version", "0"},
          {"Basic Constraints CA", "Null"}},
         {{"Certificate", 1}}},
    };
    // The script has just made the certificates, and the shortest-lived of them lasts 30 days, so
    // the current time lies inside their validity.
    const auto t = qor::time::parts::now_utc();
    for (const auto& c : cases) {
        // Adds the name of the intermediate, the part that differs between the cases, to any
        // failure in this round.
        SCOPED_TRACE(c.chain[1]);
        std::vector<std::string> ders;
        // The chain keeps raw pointers while this vector grows. With unique_ptr the vector may
        // move its elements, but the certificates stay at their addresses.
        std::vector<std::unique_ptr<pkc::certificate>> records;
        std::vector<const pkc::certificate*> chain;
        for (const std::string& name : c.chain) {
            ders.push_back(folder->read(name + ".der"));
            records.push_back(std::make_unique<pkc::certificate>());
            ASSERT_TRUE(records.back()->read(pkc::bytes_view(reinterpret_cast<const unsigned char*>(ders.back().data()),
                                                             int32_t(ders.back().size()))));
            chain.push_back(records.back().get());
        }
        qor_test::incident_recorder recorder;
        qor_test::logged_entry report;
        // The explicit 3 matches the three names in each row's chain; a longer chain in a new row
        // would be cut off here.
        EXPECT_EQ(pkc::x509::validate_chain(qor::array_const_ref<const pkc::certificate*>(chain.data(), 3), t),
                  c.result);
        // report_keys would hide a second report by keeping the last, so the number of reports is
        // checked separately.
        EXPECT_EQ(recorder.count("Cannot validate certificate chain"), 1);
        EXPECT_EQ(report_keys(recorder, report), c.keys);
        EXPECT_EQ(report.level, qor::incident::level::warning);
        for (const auto& [key, value] : c.values)
            EXPECT_EQ(report.attribute(key), value) << key;
        // The index picks both the file's bytes and the parsed record, which proves that the
        // report shows the right certificate of the chain and not merely a valid one.
        for (const auto& [key, index] : c.shown)
            expect_certificate(report, key, ders[size_t(index)], *records[size_t(index)]);
    }
}

TEST_F(chain_matrix, host_names_and_addresses_agree_with_openssl)
{
    // In the loop the two sides are compared only with each other. The two checks after it make
    // sure that they do not agree just by refusing everything, and that upper case makes no
    // difference to us.
    ASSERT_TRUE(made);
    for (const char* name : {"a.b.c", "x.a.b.c", "b.c"})
        EXPECT_EQ(ours("wild_one_label", host(name)), theirs("wild_one_label", host(name))) << name;
    EXPECT_TRUE(theirs("wild_one_label", host("a.b.c")));
    EXPECT_TRUE(ours("wild_one_label", host("A.B.C")));
    pkc::server_identity address;
    address.ipv4 = 0xC0000201;
    EXPECT_EQ(ours("ip_matches", address), theirs("ip_matches", address));
    EXPECT_TRUE(theirs("ip_matches", address));
    // The verification name takes the place of the host in the comparison. The last check repeats
    // the same wrong host without it and must fail.
    pkc::server_identity renamed = host("wrong.example.org");
    renamed.verification_name = "a.example.org";
    EXPECT_TRUE(ours("good", renamed));
    EXPECT_FALSE(ours("good", host("wrong.example.org")));
}

// A name is matched by dNSName entries only, an address by iPAddress entries only: the address that a name
// resolved to, or that was connected to under a verification name, proves nothing about the name.
TEST_F(chain_matrix, names_match_names_and_addresses_match_addresses)
{
    ASSERT_TRUE(made);
    const uint16_t v6[8] = {0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1};
    struct row
    {
        const char* scenario;
        const char* host;
        const char* verification_name;
        uint32_t ipv4;
        bool with_ipv6;
        bool matches;
    } const rows[] = {
        {"name_and_ip", "a.example.org", "", 0, false, true},
        {"name_and_ip", "wrong.example.org", "", 0xC0000201, false, false},
        {"name_and_ip", "wrong.example.org", "", 0, true, false},
        {"name_and_ip", "", "wrong.example.org", 0xC0000201, false, false},
        {"name_and_ip", "", "a.example.org", 0xC0000202, false, true},
        {"name_and_ip", "", "", 0xC0000201, false, true},
        {"name_and_ip", "", "", 0xC0000202, false, false},
        {"name_and_ip", "", "", 0, true, true},
        // The commonName, a.example.org, is not consulted beside a subjectAltName.
        {"ip_only_against_name", "a.example.org", "", 0xC0000201, false, false},
        {"good", "", "", 0xC0000201, false, false},
    };
    // Only our own verdict is asked for, since the helper for OpenSSL ignores the verification
    // name and IPv6. The rows show that a wrong name is not rescued by a right address, that a
    // right verification name passes despite a wrong address, and that an address counts once
    // there is neither host nor verification name.
    for (const row& r : rows) {
        pkc::server_identity identity = host(r.host);
        identity.verification_name = r.verification_name;
        identity.ipv4 = r.ipv4;
        // Without the copy the IPv6 groups keep their default, which must count as no address
        // given.
        if (r.with_ipv6)
            std::copy(std::begin(v6), std::end(v6), identity.ipv6);
        EXPECT_EQ(ours(r.scenario, identity), r.matches)
            << r.scenario << " " << r.host << " " << r.verification_name << " " << r.ipv4 << " " << r.with_ipv6;
    }
}

// A star counts only as the whole leftmost label with a fixed rest behind it, so "a*.b.c",
// "a.*.c", "*.*.c" and a bare "*" match nothing here. It covers exactly one label: "*.b.c" takes
// "a.b.c" but not "x.a.b.c" or "b.c". That label may be empty, as ".b.c" shows. Case is ignored, a
// trailing dot in the host is not, and an empty pattern does not match even an empty host.
TEST(host_pattern, wildcard_rules)
{
    struct
    {
        const char* pattern;
        const char* host;
        bool matches;
    } cases[] = {{"*.b.c", "a.b.c", true},
                 {"*.b.c", "A.B.C", true},
                 {"*.b.c", "x.a.b.c", false},
                 {"*.b.c", "b.c", false},
                 {"a*.b.c", "ab.b.c", false},
                 {"*", "a", false},
                 {"a.*.c", "a.b.c", false},
                 {"", "", false},
                 {"Host.Example", "host.example", true},
                 {"host.example", "host.example.", false},
                 {"*.*.c", "a.b.c", false},
                 {"*.b.c", ".b.c", true}};
    for (const auto& c : cases)
        EXPECT_EQ(pkc::matches_host_pattern(c.pattern, c.host), c.matches) << c.pattern << " " << c.host;
}
} // namespace

namespace
{
TEST(ipv6_text, upper_case_groups_without_compression)
{
    const uint16_t documentation[8] = {0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1};
    // Covers the dropping of leading zeros: 0x0100 is written as 100, 0x0010 as 10 and 0x000F as
    // F, while a group of zero keeps one digit. The two zero groups at the end are not shortened
    // to "::".
    const uint16_t full[8] = {0xFFFF, 0xABCD, 0x0100, 0x0010, 0x000F, 0xF000, 0, 0};
    qor::string text;
    qor::network::append_ipv6_text(text, documentation);
    EXPECT_EQ(std::string(text.begin(), text.end()), "2001:DB8:0:0:0:0:0:1");
    // The function appends, so the first address has to be removed before the second is written.
    text = "";
    qor::network::append_ipv6_text(text, full);
    EXPECT_EQ(std::string(text.begin(), text.end()), "FFFF:ABCD:100:10:F:F000:0:0");
}

// A leaf found in the server collection passes without path validation, unless its usage forbids serving.
TEST_F(chain_matrix, trusted_leaf_and_its_extended_key_usage)
{
    // The store holds no root and no intermediate, and the leaf arrives alone, so a path could not
    // be built. Acceptance can come only from the leaf being in the server collection.
    ASSERT_TRUE(made);
    for (const auto& [leaf_name, accepted] : {std::pair<const char*, bool>{"leaf", true}, {"leaf_client", false}}) {
        store s;
        const std::string leaf = folder->read(std::string(leaf_name) + ".der");
        const pkc::bytes_view leaf_der(reinterpret_cast<const unsigned char*>(leaf.data()), int32_t(leaf.size()));
        ASSERT_TRUE(s.collection_for(store::purpose_name(store::trusted_tls_server_certificates)).add_der(leaf_der));
        // The first entry is null here, as no collection of trusted roots was created in this
        // store.
        const store::collection* lists[] = {s.find(store::trusted_certificates),
                                            s.find(store::trusted_tls_server_certificates)};
        const pkc::bytes_view received[] = {leaf_der};
        pkc::server_identity identity;
        identity.host = "a.example.org";
        const auto t = qor::time::parts::from_unix_seconds(scenarios["good"].time);
        EXPECT_EQ(pkc::verify_server_certificate_chain(&identity, received, s, lists, t), accepted) << leaf_name;
        // Direct trust does not replace the name check: the leaf is issued to a.example.org, so
        // another host is refused for both certificates.
        identity.host = "b.example.org";
        EXPECT_FALSE(pkc::verify_server_certificate_chain(&identity, received, s, lists, t)) << leaf_name;
    }
}
} // namespace
