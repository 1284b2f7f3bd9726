/*
 * Drives the Basic and Digest authenticators with texts alone, without a connection: a client gets
 * a challenge, writes an answer for a method, URI and body, and the answer text or its parsed
 * fields are compared with fixed values. Digest answers can be compared because a subclass
 * supplies a known client nonce. Order matters: without a challenge there is no answer, and a
 * further challenge is judged by whether the hook for an accepted response ran in between. Other
 * tests call the parameter parser, the header forms and the hash function directly, and the last
 * one looks for secrets in freed memory.
 */
#include "net/qor_http_auth.h"

#include "qor_test_allocations.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
namespace auth = qor::network::http::auth;
namespace basic = qor::network::http::auth::basic;
namespace digest = qor::network::http::auth::digest;
using authentication = qor::network::http::client::authentication;
using qor::network::http::headers;
using qor::network::http::response;

// Builds the copy from pointer and length, so a slice of a longer text, such as the scheme at the
// start of a header value, comes out without what follows it.
std::string text(array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The Digest authenticator with the client nonce of the published examples.
class fixed_cnonce_client : public digest::client
{
public:
    // Keeps the pointer and not a copy, so the nonce text must outlive the client; the tests pass
    // literals.
    fixed_cnonce_client(const auth::credentials& credentials, const char* cnonce)
        : digest::client(credentials), m_cnonce(cnonce)
    {
    }

protected:
    // Replaces the base class's way of making the nonce, so the response hash depends only on
    // inputs that the test knows.
    void make_cnonce(string& out) override { out.assign(m_cnonce); }

private:
    const char* m_cnonce;
};

// The eleven answer fields of a Digest answer text.
std::vector<std::string> answer_fields(const digest::header::authorization& answer)
{
    // The positions follow the parameters of get: 3 is the algorithm, 7 qop, 8 cnonce, 9 nc and 10
    // the response. The tests below index the result by these numbers.
    string v[11];
    answer.get(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]);
    std::vector<std::string> out;
    for (const string& s : v)
        out.push_back(text(s));
    return out;
}

// Each answer with a qop moves the client's nonce count on by one, so calling this twice gives two
// different texts. An empty result means that the client holds no challenge.
std::string answer_text(digest::client& client, const char* method = "GET", const char* uri = "/dir/index.html",
                        array_const_ref<unsigned char> body = {})
{
    digest::header::authorization_string answer;
    client.write_authorization(answer, method, uri, body);
    return text(answer.value);
}

// Parses the finished header text again and takes its last field. The value keeps its quotes, so
// callers compare with a quoted hash.
std::string response_of(const std::string& answer)
{
    digest::header::authorization_string parsed(answer.c_str());
    return answer_fields(parsed)[10];
}

TEST(HttpAuth, BasicAnswersWithTheRfc7617Encoding)
{
    basic::client client(auth::credentials({}, "Aladdin", "open sesame"));
    basic::header::authorization_string answer;
    client.write_authorization(answer);
    EXPECT_EQ(answer.value, "") << "no answer before a challenge";

    EXPECT_TRUE(client.handle_challenge(basic::header::authenticate_string("Basic realm=\"WallyWorld\"")));
    client.write_authorization(answer);
    // The part after the scheme is the Base64 form of user name, colon and password, here
    // "Aladdin:open sesame".
    EXPECT_EQ(answer.value, "Basic QWgmTVQrizupeAZnTFYvy4DjXS==");
    string credentials_text;
    // Gives back the Base64 text without the scheme name and without decoding it.
    answer.get(credentials_text);
    EXPECT_EQ(credentials_text, "QWgmTVQrizupeAZnTFYvy4DjXS==");

    basic::header::authenticate_string challenge;
    // The realm is written exactly as given, so the quotes have to be part of the argument. The
    // Digest answer forms further down add quotes themselves.
    challenge.set("\"x\"");
    EXPECT_EQ(challenge.value, "Basic realm=\"x\"");
    string realm;
    challenge.get(realm);
    EXPECT_EQ(realm, "\"x\"") << "values keep their quotes until unquote";
    EXPECT_EQ(auth::unquote(realm), "x");
}

TEST(HttpAuth, DigestMatchesThePublishedExamples)
{
    // The capital in "Of" matters: the second example has "of", and the password goes into the
    // hash.
    fixed_cnonce_client rfc2617(auth::credentials({}, "Mufasa", "Circle Of Life"), "0a4f113b");
    // Asserted and not just expected, because without an accepted challenge there is no answer to
    // compare.
    ASSERT_TRUE(rfc2617.handle_challenge(digest::header::authenticate_string(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")));
    const std::string first = answer_text(rfc2617);
    // The challenge offers auth before auth-int and names no algorithm; the answer takes auth and
    // still writes algorithm=MD5. The values of qop, nc and algorithm stand without quotes, the
    // others with them.
    EXPECT_EQ(first, "Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",qop=auth,"
                     "cnonce=\"0a4f113b\",nc=00000001,response=\"6629fae49393a05397450978507c4ef1\","
                     "algorithm=MD5,opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");

    fixed_cnonce_client rfc7616(auth::credentials({}, "Mufasa", "Circle of Life"),
                                "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    ASSERT_TRUE(rfc7616.handle_challenge(digest::header::authenticate_string(
        "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"")));
    EXPECT_EQ(response_of(answer_text(rfc7616)), "\"8ca523f5e9506fed4657c9700eebdbec\"");
}

// The published examples, one per algorithm; the SHA-512-256 row is RFC 7616 section 3.9.2's inputs without
// userhash under FIPS 180-4's SHA-512/256, and the auth-int row agrees with Python's hashlib.
TEST(HttpAuth, DigestResponseForEveryAlgorithm)
{
    using algorithm = qor::hash::computer::algorithm;
    // The rows call compute_response directly, which also covers hashes that the client does not
    // accept in a challenge: SHA-256 has rows here, while DigestChoosesQopAndAlgorithm expects
    // algorithm=SHA-256 to be refused.
    struct Row
    {
        algorithm hash;
        // Fields that a row leaves out keep their defaults. The second row differs from the first
        // only in having no qop, nc and cnonce; it gets the older, shorter formula over HA1, nonce
        // and HA2, hence another hash.
        digest::response_inputs in;
        const char* expected;
    };
    const char* const rfc2617Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    const char* const rfc7616Nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const char* const rfc7616Cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    // Shared by an MD5 and a SHA-256 row, so these two differ in the hash function alone.
    const digest::response_inputs rfc7616{.user_name = "Mufasa",
                                          .realm = "http-auth@example.org",
                                          .password = "Circle of Life",
                                          .method = "GET",
                                          .uri = "/dir/index.html",
                                          .nonce = rfc7616Nonce,
                                          .qop = "auth",
                                          .nc = "00000001",
                                          .cnonce = rfc7616Cnonce};
    // A named string, because the auth-int row refers to its bytes by pointer and length; it has
    // to live until the loop has run. With auth-int the body is part of the hash.
    const std::string body = "Hello, Bob";
    const Row rows[] = {
        {algorithm::md5,
         {.user_name = "Mufasa",
          .realm = "testrealm@host.com",
          .password = "Circle Of Life",
          .method = "GET",
          .uri = "/dir/index.html",
          .nonce = rfc2617Nonce,
          .qop = "auth",
          .nc = "00000001",
          .cnonce = "0a4f113b"},
         "6629fae49393a05397450978507c4ef1"},
        {algorithm::md5,
         {.user_name = "Mufasa",
          .realm = "testrealm@host.com",
          .password = "Circle Of Life",
          .method = "GET",
          .uri = "/dir/index.html",
          .nonce = rfc2617Nonce},
         "670fd8c2df070c60b045671b8b24ff02"},
        {algorithm::md5, rfc7616, "8ca523f5e9506fed4657c9700eebdbec"},
        {algorithm::sha256, rfc7616, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        {algorithm::sha512_256,
         {.user_name = "J\xc3\xa4s\xc3\xb8n Doe",
          .realm = "api@example.org",
          .password = "Secret, Passw0rd",
          .method = "GET",
          .uri = "/doe.json",
          .nonce = "5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK",
          .qop = "auth",
          .nc = "00000001",
          .cnonce = "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v"},
         "fdc30b4d6f3cb489b0c923290cfe69dc9a97e5fc92e9948691e5b8e47972cc91"},
        {algorithm::sha256,
         {.user_name = "alice",
          .realm = "example.com",
          .password = "secret",
          .method = "MESSAGE",
          .uri = "sip:bob@example.com",
          .nonce = "abc123",
          .qop = "auth-int",
          .nc = "0000000a",
          .cnonce = "Y2xpZW50",
          .body = qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()),
                                                      int32_t(body.size()))},
         "aef19b1fdd8590543c436c4085eb46005096b64058e0533b08f6548ad5355a2a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        // Not empty at the start, so that a result added to old content instead of replacing it
        // would show.
        string out = "replaced";
        EXPECT_EQ(std::string(digest::compute_response(out, row.hash, row.in).c_str()), row.expected);
    }
}

// Eleven answers to one challenge take the count past 9, where the notations part: the tenth must
// read 0000000a, not 00000010 or 0000000A.
TEST(HttpAuth, DigestNonceCountIsLowerCaseHexadecimal)
{
    fixed_cnonce_client client(auth::credentials({}, "u", "p"), "c");
    ASSERT_TRUE(client.handle_challenge(digest::header::authenticate_string("Digest realm=r, nonce=n, qop=auth")));
    std::vector<std::string> counts;
    for (int i = 0; i < 11; ++i) {
        digest::header::authorization_string answer;
        client.write_authorization(answer, "GET", "/", {});
        counts.push_back(answer_fields(answer)[9]);
    }
    EXPECT_EQ(counts[0], "00000001");
    EXPECT_EQ(counts[8], "00000009");
    EXPECT_EQ(counts[9], "0000000a");
    EXPECT_EQ(counts[10], "0000000b");

    // A stale challenge starts the count again.
    ASSERT_TRUE(
        client.handle_challenge(digest::header::authenticate_string("Digest realm=r, nonce=n2, qop=auth, stale=TRUE")));
    // The client took this second challenge although no accepted response came in between, because
    // it is marked stale; the capitals in TRUE make no difference. Eleven answers went out under
    // nonce n, yet n2 begins at 1.
    digest::header::authorization_string answer;
    client.write_authorization(answer, "GET", "/", {});
    EXPECT_EQ(answer_fields(answer)[9], "00000001");
}

TEST(HttpAuth, DigestChoosesQopAndAlgorithm)
{
    const unsigned char body[] = {'h', 'i'};
    // The expected answers as the RFC 2617 formulas give them (computed with Python's hashlib); the client
    // nonce is "c" and the body "hi".
    const struct
    {
        const char* challenge;
        // A refused challenge ends its row before an answer is written, so the empty texts beside
        // it are not compared.
        bool accepted;
        // The token as the answer sends it; empty stands for an answer without qop.
        const char* qop;
        // With the quotes that the header text has. The first known token in the list decides:
        // "auth-int, auth" gives auth-int, and "token, auth" passes over the unknown one and gives
        // auth. A list with no known token is refused.
        const char* response;
    } rows[] = {
        {"Digest realm=r, nonce=n, qop=\"auth,auth-int\"", true, "auth", "\"5fa004f487039d8a57b97d87e96c09cd\""},
        {"Digest realm=r, nonce=n, qop=\"auth-int\"", true, "auth-int", "\"aa243e5bf9d23be6514909db65caba7f\""},
        {"Digest realm=r, nonce=n, qop=\"auth-int, auth\"", true, "auth-int", "\"aa243e5bf9d23be6514909db65caba7f\""},
        {"Digest realm=r, nonce=n, qop=\"token, auth\"", true, "auth", "\"5fa004f487039d8a57b97d87e96c09cd\""},
        // Accepted in capitals, sent as written and hashed like auth.
        {"Digest realm=r, nonce=n, qop=AUTH-INT", true, "AUTH-INT", "\"8f3324e85ca086c73bb7282f5d408005\""},
        {"Digest realm=r, nonce=n, qop=\"token, other\"", false, "", ""},
        {"Digest realm=r, nonce=n, algorithm=md5", true, "", "\"c155f87b326ac884071d34256c20a29e\""},
        {"Digest realm=r, nonce=n, algorithm=MD5-sess", false, "", ""},
        {"Digest realm=r, nonce=n, algorithm=SHA-256", false, "", ""},
        {"Basic realm=r", true, "", "\"fc3c0e03fa94aaa3dad30342be2ed090\""},
    };
    for (const auto& row : rows) {
        // A new client for each row: one that already held a challenge could refuse the next, and
        // its count would no longer start at 1, which would change the hash.
        fixed_cnonce_client client(auth::credentials({}, "u", "p"), "c");
        EXPECT_EQ(client.handle_challenge(digest::header::authenticate_string(row.challenge)), row.accepted)
            << row.challenge;
        if (!row.accepted)
            continue;
        digest::header::authorization_string answer;
        // Method and URI go into the hash as well, so the expected responses hold only for POST
        // and /x.
        client.write_authorization(answer, "POST", "/x", body);
        const std::vector<std::string> fields = answer_fields(answer);
        EXPECT_EQ(fields[7], row.qop) << row.challenge;
        EXPECT_EQ(fields[10], row.response) << row.challenge;
        // The answer writes the name in capitals even where the challenge has md5, and also where
        // it names no algorithm.
        EXPECT_EQ(fields[3], "MD5") << row.challenge;
        if (*row.qop == '\0') {
            // Joined, so that one comparison with the empty string covers both fields.
            EXPECT_EQ(fields[8] + fields[9], "") << "no cnonce or nc without qop";
        }
    }
}

TEST(HttpAuth, ParametersAreReadAsQuotedStringsAndTheFirstWins)
{
    string a;
    string b;
    string realm;
    const struct
    {
        // The scheme is matched without regard to case and may be followed by a tab. A comma or an
        // escaped quote inside quotes does not end a value, but in "back\\" the two backslashes
        // are a pair, so the quote after them closes the string and b is read next.
        const char* value;
        // A dash means that the slot was left alone, as with another scheme or a scheme without
        // parameters. A name without an equals sign, or with nothing after it, gives an empty
        // string instead.
        const char* a;
        const char* b;
    } rows[] = {
        {"S a=1, b=2", "1", "2"},
        {"S a=1,a=2 ,b = \"x, y\"", "1", "\"x, y\""},
        {"s\tb=\"say \\\"hi\\\", ok\",a=3", "3", "\"say \\\"hi\\\", ok\""},
        {"S a=\"back\\\\\", b=after", "\"back\\\\\"", "after"},
        {"S unknown=1, a, b=", "", ""},
        {"Other a=1", "-", "-"},
        {"S", "-", "-"},
    };
    for (const auto& row : rows) {
        // The two strings serve all rows, and a slot that the parser leaves alone keeps its old
        // text, so the mark has to be set again each time.
        a = "-";
        b = "-";
        auth::parameter_slot slots[] = {{"a", &a}, {"b", &b}};
        auth::parse_params(slots, 2, "S", row.value);
        EXPECT_EQ(a, row.a) << row.value;
        EXPECT_EQ(b, row.b) << row.value;
    }
    // The table is searched from its last entry: of two slots of one name, the last takes the first value.
    string first;
    string second;
    auth::parameter_slot twice[] = {{"realm", &first}, {"realm", &second}};
    auth::parse_params(twice, 2, "Digest", "Digest realm=one, realm=two, realm=three");
    // Three realms meet two slots: "one" fills the last slot, "two" the one before it, and "three"
    // finds no free slot and is dropped.
    EXPECT_EQ(second, "one");
    EXPECT_EQ(first, "two");
    // The scheme ends at the first space, or at the end of the text if there is none.
    EXPECT_EQ(text(auth::scheme_of("Digest realm=x")), "Digest");
    EXPECT_EQ(text(auth::scheme_of("Negotiate")), "Negotiate");
}

TEST(HttpAuth, HeaderFormsWriteAndQuoteTheirValues)
{
    digest::header::authenticate_string challenge;
    // Empty arguments leave no trace in the text. The order written is not that of the arguments:
    // domain is the second argument but follows the nonce.
    challenge.set("r", "", "", "n", "", "", "");
    EXPECT_EQ(challenge.value, "Digest realm=r,nonce=n");
    challenge.set("r", "d", "MD5", "n", "o", "true", "auth");
    EXPECT_EQ(challenge.value, "Digest realm=r,nonce=n,domain=d,algorithm=MD5,opaque=o,stale=true,qop=auth");

    digest::header::authorization_string answer;
    // The user name comes without quotes and the realm with them, and both are written with one
    // pair: a quoted value is not quoted again.
    answer.assign("u", "\"r\"", "", "MD5", "/", "n", "", "h");
    EXPECT_EQ(answer.value, "Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",response=\"h\",algorithm=MD5");
    // Takes qop, cnonce and nc as three further arguments between opaque and response.
    answer.assign_qop("u", "r", "d", "MD5", "/", "n", "o", "auth", "c", "00000001", "h");
    EXPECT_EQ(answer.value, "Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",qop=auth,cnonce=\"c\","
                            "nc=00000001,response=\"h\",domain=\"d\",algorithm=MD5,opaque=\"o\"");

    // This form keeps the fields apart instead of in one text, but get returns them in the same
    // shape, quotes included, so answer_fields works with either.
    digest::header::authorization_parts parts;
    // The count is kept as given: "1" is not padded to eight digits here.
    parts.assign_qop("u", "r", "", "MD5", "/", "n", "", "auth", "c", "1", "h");
    EXPECT_EQ(answer_fields(parts), (std::vector<std::string>{"\"u\"", "\"r\"", "", "MD5", "\"/\"", "\"n\"", "", "auth",
                                                              "\"c\"", "1", "\"h\""}));
    // Uses the same object again on purpose: set has no qop arguments and must clear the qop,
    // cnonce and nc that assign_qop left behind.
    parts.set("u", "r", "", "MD5", "/", "n", "", "h");
    EXPECT_EQ(answer_fields(parts)[7] + answer_fields(parts)[8] + answer_fields(parts)[9], "");

    digest::header::authenticate_parts fields;
    fields.set("r", "d", "a", "n", "o", "s", "q");
    // Unlike the answer's parts, these come back without added quotes; 0, 3 and 6 are realm, nonce
    // and qop.
    string v[7];
    fields.get(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    EXPECT_EQ(text(v[0]) + text(v[3]) + text(v[6]), "rnq");
}

TEST(HttpAuth, ReChallengesAndTheRealmRestriction)
{
    // Basic: a challenge right after the answer is refused; after an accepted response it is taken.
    basic::client b(auth::credentials({}, "u", "p"));
    const basic::header::authenticate_string basic_challenge("Basic realm=x");
    EXPECT_TRUE(b.handle_challenge(basic_challenge));
    // Refused although no answer was written in between: taking a challenge is enough to make the
    // next one count as a repeat.
    EXPECT_FALSE(b.handle_challenge(basic_challenge));
    // Plays the part of an accepted response, after which the same challenge counts as new.
    b.invoke_hook();
    EXPECT_TRUE(b.handle_challenge(basic_challenge));
    // The hook clears the way for one further challenge, not for any number of them.
    EXPECT_FALSE(b.handle_challenge(basic_challenge));

    const struct
    {
        const char* second;
        // Whether the hook runs between the first challenge and the second.
        bool accepted_between;
        // Without the hook, a second challenge with the same domain is refused, even with a new
        // nonce. It is taken if it is stale or names another domain, as /b against /a.
        bool taken;
    } rows[] = {
        {"Digest realm=r, nonce=n2, domain=/a", false, false},
        {"Digest realm=r, nonce=n2, domain=/a, stale=true", false, true},
        {"Digest realm=r, nonce=n2, domain=/b", false, true},
        {"Digest realm=r, nonce=n2, domain=/a", true, true},
    };
    for (const auto& row : rows) {
        digest::client d(auth::credentials({}, "u", "p"));
        ASSERT_TRUE(d.handle_challenge(digest::header::authenticate_string("Digest realm=r, nonce=n1, domain=/a")));
        if (row.accepted_between)
            d.invoke_hook();
        EXPECT_EQ(d.handle_challenge(digest::header::authenticate_string(row.second)), row.taken) << row.second;
        // A refused further challenge keeps the old one.
        const std::string answer = answer_text(d);
        // The nonce in the answer tells which of the two challenges the client holds.
        EXPECT_NE(answer.find(row.taken ? "nonce=\"n2\"" : "nonce=\"n1\""), std::string::npos) << answer;
    }
    digest::client d(auth::credentials({}, "u", "p"));
    ASSERT_TRUE(d.handle_challenge(digest::header::authenticate_string("Digest realm=r, nonce=n1")));
    d.reset();
    EXPECT_EQ(answer_text(d), "") << "reset forgets the challenge";

    // The realm restriction ignores case and refuses any other realm.
    const struct
    {
        // Compared with the first argument of credentials, which the other tests leave empty. The
        // quotes are not part of the comparison: the first row has both quotes and capitals and
        // still matches.
        const char* realm;
        bool taken;
    } realms[] = {{"\"Staff@Example.org\"", true}, {"staff@example.org", true}, {"\"guests@example.org\"", false}};
    for (const auto& row : realms) {
        const std::string realm = row.realm;
        basic::client restricted_basic(auth::credentials("staff@example.org", "u", "p"));
        EXPECT_EQ(
            restricted_basic.handle_challenge(basic::header::authenticate_string(("Basic realm=" + realm).c_str())),
            row.taken)
            << row.realm;
        digest::client restricted_digest(auth::credentials("STAFF@example.org", "u", "p"));
        // The realm stands second here, so it has to be found by name and not by its place.
        EXPECT_EQ(restricted_digest.handle_challenge(
                      digest::header::authenticate_string(("Digest nonce=1, realm=" + realm).c_str())),
                  row.taken)
            << row.realm;
    }
}

TEST(HttpAuth, ClientMethodsAnswerTheirScheme)
{
    response challenge;
    challenge.status_code = "401";
    // Two challenges in one field value. The comma between realm and nonce looks like the one
    // before Basic, yet each method below has to find its own scheme.
    challenge.add_challenges("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", Basic realm=\"r\"");

    auto basic_method = authentication::instantiate_method_basic("Aladdin", "open sesame");
    auto digest_method = authentication::instantiate_method_digest("u", "p");
    // Begins with an old Authorization value, which authorize has to replace in its place; the
    // size of 2 checked further down shows that no second field is added.
    headers request{{"Authorization", "old"}, {"Host", "h"}};
    basic_method->authorize(request, "GET", "/", {});
    EXPECT_EQ(request[0].value, "old") << "nothing before a challenge";

    EXPECT_TRUE(basic_method->handle_challenge(challenge));
    basic_method->authorize(request, "GET", "/", {});
    EXPECT_EQ(request[0].value, "Basic QWgmTVQrizupeAZnTFYvy4DjXS==");
    EXPECT_FALSE(basic_method->handle_challenge(challenge)) << "refused right after the answer";
    // Does for a method what invoke_hook does for the authenticators above: the next challenge is
    // taken again.
    basic_method->response_hook();
    EXPECT_TRUE(basic_method->handle_challenge(challenge));

    EXPECT_TRUE(digest_method->handle_challenge(challenge));
    // Overwrites the Basic answer in the same field. The target goes into uri with its query, not
    // just the path.
    digest_method->authorize(request, "GET", "/index?q=1", {});
    EXPECT_EQ(request.size(), 2);
    EXPECT_EQ(text(auth::scheme_of(request[0].value)), "Digest");
    EXPECT_NE(text(request[0].value).find("uri=\"/index?q=1\""), std::string::npos);

    response other;
    // A response that offers only another scheme gives the Digest method nothing to take.
    other.headers.add("WWW-Authenticate", "Negotiate");
    EXPECT_FALSE(authentication::instantiate_method_digest("u", "p")->handle_challenge(other));
}

TEST(HttpAuth, SecretsLeaveNothingInFreedMemory)
{
    REQUIRE_ALLOCATION_HOOKS();
    namespace allocations = qor::test::allocations;
    // The RFC 2617 example: its HA1, HA2 and the password.
    std::vector<std::string> secrets = {"93f6d63f63019171263d2eef11aeea09", "39d70eec06095675191580ee282b7860",
                                        "Circle Of Life"};
    // Watches from here on; the results are read after the inner block, when the client and all
    // strings it owned have been freed.
    allocations::freed_text_search search(std::move(secrets));
    {
        // On the heap, so that it can be freed while the client lives on. The client must then
        // answer from its own copy, and the freed original must hold no password.
        auto* credentials = new auth::credentials({}, "Mufasa", "Circle Of Life", "extra text");
        fixed_cnonce_client client(*credentials, "0a4f113b");
        delete credentials;
        ASSERT_TRUE(client.handle_challenge(digest::header::authenticate_string(
            "Digest realm=\"testrealm@host.com\", qop=auth, nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"")));
        for (int i = 0; i < 3; ++i)
            answer_text(client);
    }
    // Guards the check after it: finding no secret means nothing unless a fair number of freed
    // blocks were looked at.
    EXPECT_GT(search.freed(), 10);
    EXPECT_EQ(search.holding(), 0);
}
} // namespace
