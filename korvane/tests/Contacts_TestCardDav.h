// What the CardDAV tests share: the avatar and block key of a text, and the source's count and blocks questions asked
// and awaited, and radicale serving a book.
#pragma once

#include "Contacts/Contacts_CardDavSource.h"
#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Softphone::Contacts::test
{
// Runs the loop until the condition holds; false when it never did.
using Await = std::function<bool(const std::function<bool()>&)>;

// The first 16 upper-case hexadecimal digits of the text's SHA-1.
inline std::string sha1Key(const std::string& value)
{
    const qor::hash::sha1::digest digest =
        qor::hash::sha1::computer_optimized()
            .update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(value.data()),
                                                        int32_t(value.size())))
            .finish();
    const qor::string hex = qor::to_hex_string(qor::array_const_ref<unsigned char>(digest.data(), 8), false);
    return std::string(hex.data(), size_t(hex.size()));
}

// The result and the number of contacts.
inline std::pair<int32_t, int32_t> askCount(Source::CardDav& source, const Await& await)
{
    std::pair<int32_t, int32_t> got{0, -1};
    EXPECT_TRUE(source.queryTotalContactCount({}, [&got](Source::Base*, Source::RequestResult result, int32_t n) {
        got = {result.code, n};
    }));
    EXPECT_TRUE(await([&] { return got.first != 0; }));
    return got;
}

// The result and the blocks.
inline std::pair<int32_t, ContactBlockSet> askBlocks(Source::CardDav& source, const ContactBlockIds& ids,
                                                     const Await& await)
{
    std::pair<int32_t, ContactBlockSet> got;
    got.first = 0;
    EXPECT_TRUE(source.queryContactBlocks(
        ids, [&got](Source::Base*, Source::RequestResult result, qor::auto_ptr<ContactBlockSet> answer) {
            got.first = result.code;
            if (answer)
                got.second = std::move(*answer);
        }));
    EXPECT_TRUE(await([&] { return got.first != 0; }));
    return got;
}
// A card of that UID and name with a mobile number made from the UID.
inline std::string vcard(const std::string& uid, const std::string& name)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name +
           ";;;;\r\nTEL;TYPE=cell:+4930" + std::to_string(std::hash<std::string>()(uid) % 100000000) +
           "\r\nEND:VCARD\r\n";
}

// radicale with its configuration and storage in a folder of its own, the book "alice/book" made on disk. With
// `tls` it listens with a fresh self-signed certificate for localhost; with `user` only that user, in a plain
// htpasswd file, gets in.
class Radicale
{
public:
    Radicale(bool tls, const std::string& user, const std::string& password)
        : peer({.command = {"radicale", "--config", folder.path("config"), "--server-hosts", "127.0.0.1:{port}"},
                .package = "radicale"})
    {
        std::filesystem::create_directories(book());
        folder.write("storage/collection-root/alice/book/.Radicale.props",
                     R"({"tag": "VADDRESSBOOK", "D:displayname": "Book"})");
        std::string config = "[server]\nmax_content_length = 100000000\n";
        if (tls) {
            made = qor::test::run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                           folder.path("key.pem"), "-out", folder.path("cert.pem"), "-subj",
                                           "/CN=localhost", "-days", "2", "-addext", "subjectAltName=DNS:localhost"},
                                          folder / "req.out", folder / "req.err") == 0;
            config +=
                "ssl = True\ncertificate = " + folder.path("cert.pem") + "\nkey = " + folder.path("key.pem") + "\n";
        }
        if (user.empty()) {
            config += "[auth]\ntype = none\n";
        } else {
            folder.write("users", user + ":" + password + "\n");
            config += "[auth]\ntype = htpasswd\nhtpasswd_filename = " + folder.path("users") +
                      "\nhtpasswd_encryption = plain\ndelay = 0\n";
        }
        config += "[rights]\ntype = authenticated\n[storage]\nfilesystem_folder = " + folder.path("storage") +
                  "\n[logging]\nlevel = warning\n";
        folder.write("config", config);
    }

    std::filesystem::path book() const { return folder / "storage/collection-root/alice/book"; }
    std::string url(bool tls) const
    {
        return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(peer.port()) +
               "/alice/book/";
    }
    // Written into the collection's folder as radicale keeps its items.
    void place(const std::string& name, const std::string& card) const { qor::test::write_file(book() / name, card); }
    // Through radicale's own interface, as another client edits the book.
    int curl(const std::string& method, const std::string& name, const std::string& card = {}) const
    {
        std::vector<std::string> command = {"curl", "-s", "-f", "-X", method};
        if (!card.empty()) {
            folder.write("upload.vcf", card);
            command.insert(command.end(),
                           {"-H", "Content-Type: text/vcard", "--data-binary", "@" + folder.path("upload.vcf")});
        }
        command.push_back(url(false) + name);
        return qor::test::run_program(command, folder / "curl.out", folder / "curl.err");
    }

    qor::test::temp_folder folder;
    bool made = true;
    qor::test::peer peer;
};

} // namespace Softphone::Contacts::test
