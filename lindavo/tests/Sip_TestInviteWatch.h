// The SIP requests that reach a UDP port on 127.0.0.1 as tshark reads them on the wire, with the fields asked for; the
// INVITEs with the media directions of their offers: what a SIP peer was really sent.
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
// port and then the fields asked for, each after the separator. Started by the test
// (`QOR_START_CAPTURE(watch.tshark)`), then `started` before anything is sent. Main thread.
struct SipWatch
{
    SipWatch(uint16_t sipPort, const std::vector<std::string>& fields, int snapshotLength, char separator = '\t')
        : port(std::to_string(sipPort)), probe(std::to_string(qor::test::free_port())), tshark([&] {
              qor::test::peer::settings watching = qor::test::peer::loopback_capture(
                  "udp dst port " + port + " or udp dst port " + probe, "udp.dstport", snapshotLength);
              for (const std::string& field : fields)
                  watching.command.insert(watching.command.end(), {"-e", field});
              if (separator != '\t')
                  watching.command.insert(watching.command.end(), {"-E", std::string("separator=") + separator});
              watching.command.insert(watching.command.end(), {"-d", "udp.port==" + port + ",sip"});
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

    const std::string port;
    const std::string probe;
    qor::test::peer tshark;
};

// The method and the offer's media attributes of each datagram.
struct InviteWatch : SipWatch
{
    explicit InviteWatch(uint16_t sipPort) : SipWatch(sipPort, {"sip.Method", "sdp.media_attr"}, 200) {}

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
};
} // namespace Sip::Test
