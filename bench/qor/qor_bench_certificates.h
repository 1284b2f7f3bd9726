// A leaf for "a.example.org", its intermediate and their root, with 2048-bit RSA keys, made by the openssl command
// line: the chain the certificate checks are measured on.
#pragma once

#include "qor_test_folder.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace qor_bench
{
// DER of leaf, intermediate and root, in that order; empty when openssl could not make them. The folder also
// holds each as "<name>.pem".
struct three_certificates
{
    const qor::test::temp_folder folder;
    std::vector<std::string> der;

    three_certificates()
    {
        if (!folder.valid())
            return;
        const std::string script =
            "cd " + folder.root().string() +
            " && printf '[ca]\\nbasicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n"
            "[leaf]\\nbasicConstraints=critical,CA:FALSE\\nsubjectAltName=DNS:a.example.org\\n' > ext.cnf && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj /CN=Root -days 30 -out root.pem "
            "2>/dev/null && "
            "openssl req -newkey rsa:2048 -nodes -keyout inter.key -subj /CN=Inter -out inter.csr 2>/dev/null && "
            "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile ext.cnf "
            "-extensions ca -out inter.pem 2>/dev/null && "
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj /CN=a.example.org -out leaf.csr 2>/dev/null && "
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 30 -extfile ext.cnf "
            "-extensions leaf -out leaf.pem 2>/dev/null && "
            "for c in leaf inter root; do openssl x509 -in $c.pem -outform DER -out $c.der; done";
        if (std::system(script.c_str()) != 0)
            return;
        for (const char* name : {"leaf", "inter", "root"})
            der.push_back(folder.read(std::string(name) + ".der"));
    }
};

} // namespace qor_bench
