// SIPp as the target of an attended transfer, for the engine's and the call screens' transfer tests against real
// peers.
#pragma once

#include "Sip_TestPeerCall.h"

#include <string>

namespace Call::test
{
// SIPp as dave, the target of an attended transfer, at a port of its own. Two calls reach it: ours, answered and
// kept, and bob's INVITE naming the dialog to replace, answered. Then dave ends the replaced dialog with a BYE to us,
// as a target does, and hangs up bob; or, with `weEndOurLeg`, dave takes the BYE of a transferor that ends the
// replaced dialog itself once the transfer succeeded. baresip sends the Replaces it was referred to inside its
// INVITE's address rather than as a header; either form is taken.
inline std::string replacedLegTarget(bool weEndOurLeg = false)
{
    using namespace ::Sip::Test::Sipp;
    return scenario(
        "<Global variables=\"replaced\"/>\n"
        "<recv request=\"INVITE\"><action>"
        "<ereg regexp=\"sip:[^>;]*\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"contact\"/>"
        "<ereg regexp=\"Replaces(: *|=)[^ ;?%]+\" search_in=\"msg\" assign_to=\"replaces\"/>"
        "</action></recv>\n"
        "<nop test=\"replaces\" next=\"replacing\"/>\n" +
            send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                 "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dave@127.0.0.1:[local_port]>\n" +
                 audioSdp) +
            (weEndOurLeg ? "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK") +
                               "<nop next=\"end\"/>\n"
                         : std::string()) +
            "<recv request=\"ACK\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"ours\"/>"
            "<ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"theirs\"/></action></recv>\n"
            // Our leg stays until bob's replacing call is up.
            "<label id=\"wait\"/>\n<pause milliseconds=\"100\"/>\n"
            "<nop><action><test assign_to=\"up\" variable=\"replaced\" compare=\"greater_than\" value=\"0\"/></action>"
            "</nop>\n<nop test=\"up\" next=\"replace\"/>\n<nop next=\"wait\"/>\n<label id=\"replace\"/>\n" +
            send("BYE [$contact] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                 "From: [$theirs]\nTo: [$ours]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: "
                 "0\n\n") +
            "<recv response=\"200\" next=\"end\"/>\n<label id=\"replacing\"/>\n" +
            send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag02[call_number]\n"
                 "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dave@127.0.0.1:[local_port]>\n" +
                 audioSdp) +
            "<recv request=\"ACK\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"ours\"/>"
            "<ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"theirs\"/>"
            "<assign assign_to=\"replaced\" value=\"1\"/></action></recv>\n<pause milliseconds=\"1000\"/>\n" +
            send("BYE [$contact] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                 "From: [$theirs]\nTo: [$ours]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: "
                 "0\n\n") +
            "<recv response=\"200\"/>\n<label id=\"end\"/>\n",
        "contact,replaces,ours,theirs,up");
}
} // namespace Call::test
