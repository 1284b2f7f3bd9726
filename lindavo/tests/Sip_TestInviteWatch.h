// The INVITEs that reach a UDP port on 127.0.0.1 as tshark reads them on the wire, each with the media directions of
// its offer: what a SIP peer was really sent.
#pragma once

#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace Sip::Test
{
// tshark on the loopback interface, decoding what goes to the port as SIP: one line per datagram, the destination
// port, the method and the offer's media attributes. Started by the test (`QOR_START_CAPTURE(watch.tshark)`), then
// `started` before anything is sent. Main thread.
struct InviteWatch
{
    explicit InviteWatch(uint16_t sipPort)
        : port(std::to_string(sipPort)), probe(std::to_string(qor::test::free_port())), tshark([this] {
              qor::test::peer::settings watching = qor::test::peer::loopback_capture(
                  "udp dst port " + port + " or udp dst port " + probe, "udp.dstport", 200);
              watching.command.insert(watching.command.end(),
                                      {"-e", "sip.Method", "-e", "sdp.media_attr", "-d", "udp.port==" + port + ",sip"});
              return watching;
          }())
    {
    }
    // The capture may begin a little after it says so: datagrams to a port nobody uses show when it has.
    bool started()
    {
        return qor::message_loop::run_until(
            [&] {
                qor::test::udp_answers(uint16_t(std::stoi(probe)), "probe");
                return tshark.output().find("\n" + probe) != std::string::npos;
            },
            10000);
    }
    // The direction of each INVITE's offer seen so far ("sendrecv", "sendonly", "recvonly", "inactive"), in order.
    std::vector<std::string> directions() const
    {
        std::vector<std::string> seen;
        std::istringstream lines(tshark.output());
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(port + "\tINVITE\t"))
                continue;
            for (const char* direction : {"sendrecv", "sendonly", "recvonly", "inactive"})
                if (line.find(direction) != std::string::npos)
                    seen.push_back(direction);
        }
        return seen;
    }

    const std::string port;
    const std::string probe;
    qor::test::peer tshark;
};
} // namespace Sip::Test
