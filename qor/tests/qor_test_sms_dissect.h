// SMS units in SIP MESSAGE datagrams as tshark dissects them from a capture file.
#pragma once

#include "qor_test_capture.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qor::test::sms
{
// A MESSAGE to the user at 127.0.0.1 with the body as "application/vnd.3gpp.sms".
inline std::string sip_message(const std::string& body, const std::string& to)
{
    std::ostringstream m;
    // The body goes in by its length, not up to a first zero byte, so a binary unit such as 06 00
    // arrives whole and gives Content-Length 2.
    m << "MESSAGE sip:" << to << "@127.0.0.1 SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP 127.0.0.1:5062;rport;branch=z9hG4bK-sms-1\r\n"
      << "From: <sip:alice@127.0.0.1>;tag=1\r\n"
      << "To: <sip:" << to << "@127.0.0.1>\r\n"
      << "Call-ID: sms-test@127.0.0.1\r\n"
      << "CSeq: 1 MESSAGE\r\n"
      << "Max-Forwards: 70\r\n"
      << "Content-Type: application/vnd.3gpp.sms\r\n"
      << "Content-Length: " << body.size() << "\r\n\r\n"
      << body;
    return m.str();
}

// One line per frame, fields separated by '|'.
inline std::vector<std::string> dissect(const std::vector<std::string>& datagrams,
                                        const std::vector<std::string>& fields)
{
    qor::test::temp_folder folder;
    const uint16_t port = 5062;
    folder.write("sms.pcap", qor::test::udp_capture_file(datagrams, port));
    // SIP is registered on port 5060, so "-d" has to bind 5062 to the SIP dissector; "-n" keeps
    // addresses and ports numeric.
    std::vector<std::string> command = {
        "tshark", "-n", "-r",         folder.path("sms.pcap"), "-d", "udp.port==" + std::to_string(port) + ",sip", "-T",
        "fields", "-E", "separator=|"};
    // Each field needs an "-e" of its own, and their order here is the column order in the output:
    // two fields give "a|b".
    for (const std::string& f : fields) {
        command.push_back("-e");
        command.push_back(f);
    }
    // A failed run is recorded without stopping the test, since a function that returns a value
    // cannot use ASSERT_EQ; the caller then gets whatever lines were written, perhaps none.
    EXPECT_EQ(qor::test::run_program(command, folder / "out.txt", folder / "err.txt"), 0) << folder.read("err.txt");
    std::vector<std::string> lines;
    std::istringstream in(folder.read("out.txt"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace qor::test::sms
