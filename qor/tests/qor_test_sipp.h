// SIPp as the SIP tests run it on 127.0.0.1: in the foreground, without a keyboard, on a scenario that the
// test writes into its temporary folder; ready once it holds its SIP port.
#pragma once

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <string>

namespace qor::test
{
// SIPp on UDP {port} (its control port {port2}, its media sockets on four free ports in a row) running the scenario,
// written into the folder under the name; its errors go to "<name>-errors.log" there. With `calls`, it ends by itself
// after that many calls, with exit code 0 when all of them passed, and fails once 30 s are over.
inline peer::settings sipp_scenario(const temp_folder& folder, const std::string& name, const std::string& xml,
                                    int calls = 0)
{
    folder.write(name + ".xml", xml);
    // The media port and the video one two above it are bound at the start: four ports in a row are kept for them.
    peer::settings settings{.command = {"sipp", "-sf", folder.path(name + ".xml"), "-i", "127.0.0.1", "-p", "{port}",
                                        "-cp", "{port2}", "-mp", std::to_string(free_ports(4)), "-nostdin",
                                        "-trace_err", "-error_file", folder.path(name + "-errors.log")},
                            .package = "sip-tester",
                            .ports = 2,
                            .ready = peer::binds_udp()};
    if (calls > 0)
        settings.command.insert(settings.command.end(),
                                {"-m", std::to_string(calls), "-timeout", "30s", "-timeout_error"});
    return settings;
}

// A server that answers every REGISTER 200 with the request's Contact. It discards anything that is not SIP,
// such as STUN, with a line "non SIP message discarded" in the folder's "sipp-errors.log".
inline peer::settings sipp_register_server(const temp_folder& folder)
{
    return sipp_scenario(folder, "sipp",
                         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register server\">\n"
                         "<recv request=\"REGISTER\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
                         "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n[last_Contact:]\n"
                         "Expires: 60\nContent-Length: 0\n\n]]></send>\n</scenario>\n");
}
} // namespace qor::test
