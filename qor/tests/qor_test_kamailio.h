// kamailio as the SIP tests and benchmarks run it on 127.0.0.1: in the foreground, with its configuration
// "kamailio.cfg", its run folder, pid file and working folder in a temporary folder, ready once it answers OPTIONS on
// its port.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qor::test
{
// Shared memory and private memory in megabytes.
inline peer::settings kamailio_peer(const temp_folder& folder, int shared_mb = 32, int private_mb = 4)
{
    std::filesystem::create_directories(std::filesystem::path(folder.path("run")));
    // Absolute paths: a relative pid file fails without a word.
    return {.command = {"kamailio", "-DD", "-E", "-f", folder.path("kamailio.cfg"), "-Y", folder.path("run"), "-P",
                        folder.path("run/kamailio.pid"), "-w", folder.path("run"), "-m", std::to_string(shared_mb),
                        "-M", std::to_string(private_mb)},
            .package = "kamailio",
            .ready = peer::answers_sip_options()};
}

// A user agent server on UDP alone made of tm: INVITE and BYE answered 200 in a transaction, the ACKs absorbed,
// anything else 200 statelessly.
inline std::string kamailio_tm_answer_config(const std::string& modules, uint16_t port)
{
    return "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:" +
           std::to_string(port) + "\nmpath=\"" + modules +
           "\"\nloadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"textops.so\"\n"
           "request_route {\n"
           "    if (is_method(\"ACK\")) { t_check_trans(); exit; }\n"
           "    if (is_method(\"INVITE|BYE\")) { t_newtran(); t_reply(\"200\", \"OK\"); exit; }\n"
           "    sl_send_reply(\"200\", \"OK\");\n"
           "}\n";
}

// A registrar on UDP alone: OPTIONS answered 200, REGISTER saved and answered 200. With `stun`, Binding requests
// on the SIP port are answered too.
inline std::string kamailio_udp_registrar_config(const std::string& modules, uint16_t port, bool stun)
{
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\nlisten=udp:127.0.0.1:" +
           std::to_string(port) + "\nmpath=\"" + modules + "\"\n" + (stun ? "loadmodule \"stun.so\"\n" : "") +
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"pv.so\"\nloadmodule \"xlog.so\"\nloadmodule \"textops.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "request_route {\n"
           "    xlog(\"L_NOTICE\", \"got $rm from $si:$sp\\n\");\n"
           "    if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "    if (is_method(\"REGISTER\")) { save(\"location\"); exit; }\n"
           "    sl_send_reply(\"501\", \"Not Implemented\");\n"
           "}\n";
}

// A registrar and server that authenticate on UDP alone, with the one password for every user and the digest
// algorithm given ("MD5" or "SHA-256"): REGISTER is challenged for the To domain (401), OPTIONS and MESSAGE for
// the From domain (407); each is answered 200 once its credentials pass, anything else 501.
inline std::string kamailio_auth_config(const std::string& modules, uint16_t port, const std::string& password,
                                        const std::string& algorithm)
{
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\ndisable_tcp=yes\n"
           "listen=udp:127.0.0.1:" +
           std::to_string(port) + "\nmpath=\"" + modules +
           "\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"maxfwd.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\nloadmodule \"auth.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "modparam(\"auth\", \"algorithm\", \"" +
           algorithm +
           "\")\n"
           "request_route {\n"
           "    xlog(\"L_NOTICE\", \"got $rm from $si:$sp\\n\");\n"
           "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
           "    if (is_method(\"REGISTER\")) {\n"
           "        if (!pv_www_authenticate(\"$td\", \"" +
           password +
           "\", \"0\")) { www_challenge(\"$td\", \"1\"); exit; }\n"
           "        save(\"location\"); exit;\n"
           "    }\n"
           "    if (is_method(\"OPTIONS|MESSAGE\")) {\n"
           "        if (!pv_proxy_authenticate(\"$fd\", \"" +
           password +
           "\", \"0\")) { proxy_challenge(\"$fd\", \"1\"); exit; }\n"
           "        sl_send_reply(\"200\", \"OK\"); exit;\n"
           "    }\n"
           "    sl_send_reply(\"501\", \"Not Implemented\");\n"
           "}\n";
}

// What a proxy listens on beside UDP: TCP and TLS ports (0: none) and, for TLS, its configuration file (see
// `kamailio_tls_config`).
struct kamailio_stream_listeners
{
    uint16_t tcp_port = 0;
    uint16_t tls_port = 0;
    std::string tls_config{};
};

// A record-routing registrar proxy on UDP (and on the stream listeners given) for "example.com": OPTIONS without a
// user answered 200, REGISTER saved, INVITE and SUBSCRIBE record-routed (twice where the transport changes),
// requests for registered users relayed to their Contacts, and requests inside dialogs, ACK and CANCEL relayed
// along their routes or transactions. The CANCEL that tm sends on is its own, without the received one's Warning,
// which is logged as "CANCEL warning <value>".
inline std::string kamailio_record_route_config(const std::string& modules, uint16_t port,
                                                const std::string& address = "127.0.0.1",
                                                const kamailio_stream_listeners& streams = {})
{
    std::string listeners = "listen=udp:" + address + ":" + std::to_string(port) + "\n";
    if (streams.tcp_port != 0)
        listeners += "listen=tcp:" + address + ":" + std::to_string(streams.tcp_port) + "\n";
    if (streams.tls_port != 0)
        listeners += "enable_tls=yes\nlisten=tls:" + address + ":" + std::to_string(streams.tls_port) + "\n";
    const bool tcp = streams.tcp_port != 0 || streams.tls_port != 0;
    const std::string tls_module = streams.tls_port == 0 ? std::string()
                                                         : "loadmodule \"tls.so\"\nmodparam(\"tls\", \"config\", \"" +
                                                               streams.tls_config + "\")\n";
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n" +
           std::string(tcp ? "tcp_children=1\n" : "disable_tcp=yes\n") + listeners + "alias=\"example.com\"\nmpath=\"" +
           modules + "\"\n" + tls_module +
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"maxfwd.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"sanity.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "request_route {\n"
           "    xlog(\"L_NOTICE\", \"got $rm from $si:$sp\\n\");\n"
           "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
           "    if (!sanity_check()) { exit; }\n"
           "    if (has_totag()) {\n"
           "        if (loose_route()) { t_relay(); exit; }\n"
           "        if (is_method(\"ACK\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
           "        sl_send_reply(\"404\", \"Not Here\"); exit;\n"
           "    }\n"
           "    if (is_method(\"CANCEL\")) {\n"
           "        xlog(\"L_NOTICE\", \"CANCEL warning $hdr(Warning)\\n\");\n"
           "        if (t_check_trans()) { t_relay(); }\n"
           "        exit;\n"
           "    }\n"
           "    if (is_method(\"REGISTER\")) { save(\"location\"); exit; }\n"
           "    if (is_method(\"OPTIONS\") && $rU == $null) { sl_send_reply(\"200\", \"OK\"); exit; "
           "}\n"
           "    if (is_method(\"INVITE|SUBSCRIBE\")) { record_route(); }\n"
           "    if (uri == myself && !lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
           "    t_relay();\n"
           "}\n";
}

// What a presence server may do beyond the defaults.
struct kamailio_presence_options
{
    // Subscriptions asking less are refused with 423 naming this; 0 leaves the module's floor.
    uint32_t min_expires = 0;
    // Subscriptions live in memory alone (subs_db_mode 0), so a restart forgets their dialogs.
    bool memory_subscriptions = false;
    // Subscriptions are active without presence rules.
    bool force_active = true;
    // The server's own port: rls also serves the lists of the rls-services documents in the xcap table.
    uint16_t list_port = 0;
};

// A presence server for every presentity over the text database in `database`, a scratch copy of the presence
// modules' tables (see `write_kamailio_presence_config`): PUBLISH handled and SUBSCRIBE, after its transaction
// is made, answered with NOTIFYs; anything else 405. Subscriptions are active without presence rules unless
// `force_active` is false, when they stay pending for want of rules in the server's own (empty) xcap table.
// With `list_port`, the server's own port, rls also answers SUBSCRIBEs to the services of the rls-services
// documents in the xcap table, subscribing to their resources through the server itself, and takes the NOTIFYs.
inline std::string kamailio_presence_config(const std::string& modules, const std::string& database,
                                            const kamailio_presence_options& options = {})
{
    std::string config = "#!KAMAILIO\n"
                         "debug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
                         "mpath=\"" +
                         modules + "\"\n";
    for (const char* module : {"db_text", "sl", "tm", "textops", "pv", "xlog", "siputils", "presence", "presence_xml"})
        config += "loadmodule \"" + std::string(module) + ".so\"\n";
    std::string subscribe = "handle_subscribe();";
    const uint16_t list_port = options.list_port;
    if (list_port != 0) {
        const std::string self = "127.0.0.1:" + std::to_string(list_port);
        const std::string url = "\"text://" + database + "\")\n";
        // rls answers 10 for a SUBSCRIBE that names no list, its own back-end subscriptions among them; a
        // function's code is only seen through a variable.
        config += "loadmodule \"pua.so\"\nloadmodule \"rls.so\"\nmodparam(\"pua\", \"db_url\", " + url +
                  "modparam(\"rls\", \"db_url\", " + url +
                  "modparam(\"rls\", \"integrated_xcap_server\", 1)\n"
                  "modparam(\"rls\", \"to_presence_code\", 10)\n"
                  "modparam(\"rls\", \"waitn_time\", 1)\n"
                  "modparam(\"rls\", \"server_address\", \"sip:rls@" +
                  self + "\")\nmodparam(\"rls\", \"outbound_proxy\", \"sip:" + self + "\")\n";
        subscribe = "$var(list) = rls_handle_subscribe(); if ($var(list) == 10) { handle_subscribe(); }";
    }
    // Without presence rules a subscription stays pending and its NOTIFY carries no tuple.
    config += "modparam(\"presence\", \"db_url\", \"text://" + database +
              "\")\n"
              "modparam(\"presence_xml\", \"db_url\", \"text://" +
              database + "\")\n" +
              std::string(options.force_active ? "modparam(\"presence_xml\", \"force_active\", 1)\n"
                                               : "modparam(\"presence_xml\", \"force_active\", 0)\n"
                                                 "modparam(\"presence_xml\", \"integrated_xcap_server\", 1)\n");
    if (options.min_expires > 0)
        config += "modparam(\"presence\", \"min_expires\", " + std::to_string(options.min_expires) +
                  ")\nmodparam(\"presence\", \"min_expires_action\", 1)\n";
    if (options.memory_subscriptions)
        config += "modparam(\"presence\", \"subs_db_mode\", 0)\n";
    config += "request_route {\n"
              "    xlog(\"L_NOTICE\", \"got $rm from $si:$sp\\n\");\n"
              "    if (is_method(\"PUBLISH\")) { handle_publish(); exit; }\n"
              "    if (is_method(\"SUBSCRIBE\")) { if (!t_newtran()) { sl_reply_error(); exit; } " +
              subscribe + " exit; }\n" +
              (list_port != 0 ? "    if (is_method(\"NOTIFY\")) { rls_handle_notify(); exit; }\n" : "") +
              "    sl_send_reply(\"405\", \"Method Not Allowed\");\n"
              "}\n";
    // The list server's NOTIFYs are logged as "sent NOTIFY <content type>".
    if (list_port != 0)
        config += "event_route[tm:local-request] {\n"
                  "    if (is_method(\"NOTIFY\")) { xlog(\"L_NOTICE\", \"sent NOTIFY $hdr(Content-Type)\\n\"); }\n"
                  "}\n";
    return config;
}

// A fresh copy of the package's text-database tables into the folder's "db"; false when one is not installed.
inline bool copy_kamailio_tables(const temp_folder& folder, const std::vector<std::string>& tables)
{
    const std::vector<std::string> files = package_files("kamailio", folder);
    std::filesystem::create_directories(std::filesystem::path(folder.path("db")));
    for (const std::string& table : tables) {
        const std::string shipped = installed_file(files, "/dbtext/kamailio/" + table);
        if (shipped.empty())
            return false;
        std::filesystem::copy_file(shipped, std::filesystem::path(folder.path("db")) / table,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return true;
}

// A field of a text database row: its separator, line ends and escapes escaped.
inline std::string kamailio_database_field(const std::string& text)
{
    std::string field;
    for (const char c : text) {
        if (c == '\n') {
            field += "\\n";
            continue;
        }
        if (c == ':' || c == '\\')
            field += '\\';
        field += c;
    }
    return field;
}

// A row of the "xcap" table in the folder's "db": the user's document of the type (resource-lists 4, rls-services
// 8) at its XCAP path, which the list server matches against the path of a reference.
inline void add_kamailio_xcap_document(const temp_folder& folder, const std::string& user, int type,
                                       const std::string& path, const std::string& document)
{
    const std::string table = folder.read("db/xcap");
    folder.write("db/xcap", table + "0:" + user + ":127.0.0.1:" + kamailio_database_field(document) + ":" +
                                std::to_string(type) + ":etag-" + std::to_string(type) +
                                ":1:" + kamailio_database_field(path) + ":0\n");
}

// A dialog-event and voicemail server on its port over the text database in `database`: INVITEs are relayed,
// record-routed and tracked as dialogs to the user agent server at `uas_port`, whatever their user; each dialog's
// states are published for both its ends (call-id, tags, local and remote) and handed to the watchers of their
// "dialog" events; a presentity without a dialog gets a dummy one. "message-summary" PUBLISHes reach its watchers.
// REGISTERs are saved without authentication. SUBSCRIBEs for the user "ghost" are answered 404. rls serves the lists of
// the rls-services documents in the xcap table, subscribing to their resources through the server itself.
inline std::string kamailio_dialog_config(const std::string& modules, const std::string& database, uint16_t port,
                                          uint16_t uas_port)
{
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string url = "\"text://" + database + "\")\n";
    std::string config = "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=2\ndisable_tcp=yes\nauto_aliases=no\n"
                         "mpath=\"" +
                         modules + "\"\n";
    for (const char* module :
         {"db_text", "sl", "tm", "rr", "textops", "pv", "xlog", "siputils", "maxfwd", "dialog", "presence",
          "presence_dialoginfo", "presence_mwi", "pua", "pua_dialoginfo", "rls", "usrloc", "registrar"})
        config += "loadmodule \"" + std::string(module) + ".so\"\n";
    config += "modparam(\"usrloc\", \"db_mode\", 0)\n"
              "modparam(\"dialog\", \"dlg_flag\", 4)\n"
              "modparam(\"presence\", \"db_url\", " +
              url + "modparam(\"presence\", \"server_address\", \"sip:presence@" + self +
              "\")\n"
              "modparam(\"presence_dialoginfo\", \"force_dummy_dialog\", 1)\n"
              "modparam(\"pua\", \"db_url\", " +
              url + "modparam(\"pua\", \"outbound_proxy\", \"sip:" + self +
              "\")\n"
              "modparam(\"pua_dialoginfo\", \"include_callid\", 1)\n"
              "modparam(\"pua_dialoginfo\", \"include_tags\", 1)\n"
              "modparam(\"pua_dialoginfo\", \"include_localremote\", 1)\n"
              "modparam(\"pua_dialoginfo\", \"send_publish_flag\", 8)\n"
              "modparam(\"rls\", \"db_url\", " +
              url +
              "modparam(\"rls\", \"integrated_xcap_server\", 1)\n"
              "modparam(\"rls\", \"to_presence_code\", 10)\n"
              "modparam(\"rls\", \"waitn_time\", 1)\n"
              "modparam(\"rls\", \"rls_event\", \"dialog\")\n"
              "modparam(\"rls\", \"server_address\", \"sip:rls@" +
              self + "\")\nmodparam(\"rls\", \"outbound_proxy\", \"sip:" + self +
              "\")\n"
              "request_route {\n"
              "    xlog(\"L_NOTICE\", \"got $rm $ru from $si:$sp\\n\");\n"
              "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
              "    if (is_method(\"OPTIONS\") && $rU == $null) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
              "    if (has_totag()) {\n"
              "        if (loose_route()) { t_relay(); exit; }\n"
              "        if (is_method(\"ACK\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
              "        if (is_method(\"SUBSCRIBE\")) { if (!t_newtran()) { sl_reply_error(); exit; } "
              "$var(list) = rls_handle_subscribe(); if ($var(list) == 10) { handle_subscribe(); } exit; }\n"
              "        if (is_method(\"NOTIFY\")) { rls_handle_notify(); exit; }\n"
              "        sl_send_reply(\"404\", \"Not Here\"); exit;\n"
              "    }\n"
              "    if (is_method(\"CANCEL\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
              "    if (is_method(\"REGISTER\")) { save(\"location\"); exit; }\n"
              "    if (is_method(\"PUBLISH\")) { if (!t_newtran()) { sl_reply_error(); exit; } handle_publish(); exit; "
              "}\n"
              "    if (is_method(\"SUBSCRIBE\")) {\n"
              "        if (!t_newtran()) { sl_reply_error(); exit; }\n"
              "        if ($rU == \"ghost\") { t_reply(\"404\", \"Not Found\"); exit; }\n"
              "        $var(list) = rls_handle_subscribe(); if ($var(list) == 10) { handle_subscribe(); } exit;\n"
              "    }\n"
              "    if (is_method(\"NOTIFY\")) { rls_handle_notify(); exit; }\n"
              "    if (is_method(\"INVITE\")) {\n"
              "        record_route(); setflag(4); setflag(8);\n"
              "        $du = \"sip:127.0.0.1:" +
              std::to_string(uas_port) +
              "\";\n"
              "        t_relay(); exit;\n"
              "    }\n"
              "    sl_send_reply(\"405\", \"Method Not Allowed\");\n"
              "}\n"
              "event_route[tm:local-request] {\n"
              "    xlog(\"L_NOTICE\", \"sent $rm $ru $hdr(Content-Type)\\n\");\n"
              "}\n";
    return config;
}

// The dialog-event server's configuration for the peer's port and a scratch copy of its tables under "db",
// written into the folder; false when the presence modules or their tables are not installed.
inline bool write_kamailio_dialog_config(const temp_folder& folder, uint16_t port, uint16_t uas_port)
{
    const std::string presence = installed_file(package_files("kamailio-presence-modules", folder), "/presence.so");
    if (presence.empty())
        return false;
    if (!copy_kamailio_tables(folder, {"presentity", "active_watchers", "watchers", "xcap", "pua", "version",
                                       "rls_presentity", "rls_watchers"}))
        return false;
    folder.write("kamailio.cfg", kamailio_dialog_config(std::filesystem::path(presence).parent_path().string(),
                                                        folder.path("db"), port, uas_port));
    return true;
}

// An MSRP relay (RFC 4976) on TCP at `msrp_port`, with SIP OPTIONS answered on UDP at `sip_port` for the start
// probe: AUTH is challenged for the realm "127.0.0.1" with the one password and, once its credentials pass, saved
// in the connection map and answered with a Use-Path and Expires; SEND and REPORT go on to the next hop or, for a
// session of the map, over its connection (SENDs answered 200 hop by hop), else 481; replies are relayed. With
// `tls_port`, the relay also listens on TLS there, as the TLS configuration file `tls_config` says, and its
// Use-Path names that port.
inline std::string kamailio_msrp_relay_config(const std::string& modules, uint16_t sip_port, uint16_t msrp_port,
                                              const std::string& password, uint16_t tls_port = 0,
                                              const std::string& tls_config = {})
{
    const std::string msrp = std::to_string(msrp_port);
    const std::string tls =
        tls_port == 0 ? std::string() : "enable_tls=yes\nlisten=tls:127.0.0.1:" + std::to_string(tls_port) + "\n";
    const std::string tls_module =
        tls_port == 0 ? std::string()
                      : "loadmodule \"tls.so\"\nmodparam(\"tls\", \"config\", \"" + tls_config + "\")\n";
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
           "tcp_accept_no_cl=yes\nlisten=udp:127.0.0.1:" +
           std::to_string(sip_port) + "\nlisten=tcp:127.0.0.1:" + msrp + "\n" + tls + "mpath=\"" + modules +
           "\"\n"
           "loadmodule \"sl.so\"\nloadmodule \"kex.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"auth.so\"\nloadmodule \"msrp.so\"\n" +
           tls_module +
           "modparam(\"auth\", \"qop\", \"auth\")\n"
           "modparam(\"msrp\", \"cmap_size\", 8)\n"
           "modparam(\"msrp\", \"use_path_addr\", \"127.0.0.1:" +
           (tls_port == 0 ? msrp : std::to_string(tls_port)) +
           "\")\n"
           "request_route {\n"
           "    if ($rm == \"OPTIONS\") { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "    sl_send_reply(\"403\", \"No SIP Here\");\n"
           "}\n"
           "event_route[msrp:frame-in] {\n"
           "    xlog(\"L_NOTICE\", \"msrp $msrp(method) hops $msrp(nexthops)\\n\");\n"
           "    msrp_reply_flags(\"1\");\n"
           "    if (msrp_is_reply()) { msrp_relay(); exit; }\n"
           "    if ($msrp(method) == \"AUTH\") {\n"
           "        if ($msrp(nexthops) > 0) { msrp_relay(); exit; }\n"
           "        if (!pv_www_authenticate(\"127.0.0.1\", \"" +
           password +
           "\", \"0\", \"$msrp(method)\")) {\n"
           "            if (auth_get_www_authenticate(\"127.0.0.1\", \"1\", \"$var(wauth)\")) {\n"
           "                msrp_reply(\"401\", \"Unauthorized\", \"$var(wauth)\");\n"
           "            } else {\n"
           "                msrp_reply(\"500\", \"Server Error\");\n"
           "            }\n"
           "            exit;\n"
           "        }\n"
           "        msrp_cmap_save();\n"
           "        exit;\n"
           "    }\n"
           "    if ($msrp(method) == \"SEND\" || $msrp(method) == \"REPORT\") {\n"
           "        if ($msrp(nexthops) > 1) {\n"
           "            if ($msrp(method) != \"REPORT\") { msrp_reply(\"200\", \"OK\"); }\n"
           "            msrp_relay();\n"
           "            exit;\n"
           "        }\n"
           "        if (msrp_cmap_lookup()) {\n"
           "            if ($msrp(method) != \"REPORT\") { msrp_reply(\"200\", \"OK\"); }\n"
           "            msrp_relay_flags(\"1\");\n"
           "            msrp_relay();\n"
           "        } else {\n"
           "            msrp_reply(\"481\", \"Session-does-not-exist\");\n"
           "        }\n"
           "        exit;\n"
           "    }\n"
           "    msrp_reply(\"501\", \"Request-method-not-understood\");\n"
           "}\n";
}

// An SMS service centre on its test port for the user agent at `user`: an RP-DATA in a MESSAGE is logged as
// "RPDATA rp=[..] tp=[..] destination=[..] validity=[..] mp=[..] part=[..]/[..] text=[..]", answered 202 and
// acknowledged in a MESSAGE of the centre's own; a one-part text also comes back to `user` as an SMS-DELIVER with
// RP reference 7 from the TP destination it was sent to. Any other MESSAGE body is logged in hex as
// "OTHER body=[..]" and answered 200. Numbers go without "+": smsops would write it as a digit.
inline std::string kamailio_sms_centre_config(const std::string& modules, const std::string& user)
{
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\nmpath=\"" + modules +
           "/\"\nloadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"smsops.so\"\nloadmodule \"uac.so\"\n"
           "modparam(\"uac\", \"restore_mode\", \"none\")\n"
           "request_route {\n"
           "    if (is_method(\"MESSAGE\") && isRPDATA()) {\n"
           "        xlog(\"L_INFO\", \"RPDATA rp=[$rpdata(reference)] tp=[$tpdu(reference)] "
           "destination=[$tpdu(destination)] validity=[$tpdu(validity)] mp=[$tpdu(mp_id)] "
           "part=[$tpdu(mp_part_num)]/[$tpdu(mp_parts)] text=[$tpdu(payload)]\\n\");\n"
           "        sl_send_reply(\"202\", \"Accepted\");\n"
           "        $uac_req(method) = \"MESSAGE\";\n        $uac_req(ruri) = \"" +
           user + "\";\n        $uac_req(furi) = \"sip:centre@127.0.0.1\";\n        $uac_req(turi) = \"" + user +
           "\";\n        $uac_req(hdrs) = \"Content-Type: application/vnd.3gpp.sms\\r\\n\";\n"
           "        $uac_req(body) = $smsack;\n        uac_req_send();\n"
           "        if ($tpdu(mp_parts) == 0) {\n"
           "            $var(from) = $tpdu(destination);\n"
           "            $var(text) = $tpdu(payload);\n"
           "            $rpdata(all) = $null;\n"
           "            $rpdata(type) = 1;\n"
           "            $rpdata(reference) = 7;\n"
           "            $rpdata(originator) = \"447785016005\";\n"
           "            $tpdu(type) = 4;\n"
           "            $tpdu(origen) = $var(from);\n"
           "            $tpdu(payload) = $var(text);\n"
           "            $uac_req(body) = $smsbody;\n            uac_req_send();\n"
           "        }\n"
           "        exit;\n    }\n"
           "    if (is_method(\"MESSAGE\")) { xlog(\"L_INFO\", \"OTHER body=[$(rb{s.encode.hexa})]\\n\"); }\n"
           "    sl_send_reply(\"200\", \"OK\");\n}\n";
}

// A test CA "ca" and another one "other", each signing a server certificate for 127.0.0.1 ("<ca>-server.pem",
// key "<ca>-server.key"), made in the folder; false, with openssl's complaint in "openssl.err", when that fails.
inline bool make_kamailio_certificates(const temp_folder& folder)
{
    const char* const script =
        "set -e; for ca in ca other; do"
        " openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -subj /CN=$ca -days 2;"
        " openssl req -newkey rsa:2048 -nodes -keyout $ca-server.key -out $ca-server.csr -subj /CN=127.0.0.1;"
        " printf 'subjectAltName=IP:127.0.0.1\\n' > $ca-server.ext;"
        " openssl x509 -req -in $ca-server.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial -days 2"
        " -extfile $ca-server.ext -out $ca-server.pem; done";
    return run_program({"sh", "-c", "cd '" + folder.root().string() + "'; " + script}, folder / "openssl.out",
                       folder / "openssl.err") == 0;
}

// kamailio's TLS configuration for the certificates above: every TLS port serves the certificate of the test CA
// but `rogue_port`, when given, which serves the other CA's.
inline std::string kamailio_tls_config(const temp_folder& folder, uint16_t rogue_port = 0)
{
    std::string text;
    for (const auto& [ca, profile] :
         {std::pair<std::string, std::string>{"ca", "default"}, {"other", "127.0.0.1:" + std::to_string(rogue_port)}})
        if (profile == "default" || rogue_port != 0)
            text += "[server:" + profile +
                    "]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
                    "certificate = " +
                    folder.path(ca + "-server.pem") + "\nprivate_key = " + folder.path(ca + "-server.key") + "\n\n";
    return text + "[client:default]\nverify_certificate = no\nrequire_certificate = no\n";
}

// The folder of the installed modules, where the module file lies; "" when it is not installed.
inline std::string kamailio_module_folder(const temp_folder& folder, const std::string& module = "sl.so")
{
    const std::string file = installed_file(package_files("kamailio", folder), "/" + module);
    return file.empty() ? file : std::filesystem::path(file).parent_path().string();
}

// The modules and setting that make kamailio answer kamcmd on the control socket "ctl" in the folder.
inline std::string kamailio_control_config(const temp_folder& folder)
{
    return "loadmodule \"ctl.so\"\nloadmodule \"kex.so\"\nmodparam(\"ctl\", \"binrpc\", \"unix:" + folder.path("ctl") +
           "\")\n";
}

// The configuration with the control socket of kamailio_control_config (and the extra lines, module parameters
// among them) added after its location parameters, so that kamcmd reads the table of the proxy it configures.
inline std::string with_kamailio_control(std::string config, const temp_folder& folder, const std::string& extra = "")
{
    const std::string parameters = "modparam(\"usrloc\", \"db_mode\", 0)\n";
    const size_t at = config.find(parameters);
    if (at == std::string::npos)
        return {};
    config.insert(at + parameters.size(), kamailio_control_config(folder) + extra);
    return config;
}

// kamailio_record_route_config for the port on 127.0.0.1, answering kamcmd on the control socket; empty when
// kamailio's modules are not installed.
inline std::string kamailio_controlled_route_config(const temp_folder& folder, uint16_t port)
{
    const std::string modules = kamailio_module_folder(folder, "ctl.so");
    return modules.empty() ? modules : with_kamailio_control(kamailio_record_route_config(modules, port), folder);
}

// What the account registrar does beyond digest registration for every user with one password.
struct kamailio_registrar_options
{
    std::string password = "wonderland";
    // Listens on TCP as well as UDP at the port.
    bool tcp = false;
    // REGISTERs asking less are answered 423 with "Min-Expires: " this; 0 sets no floor.
    uint32_t min_expires = 0;
    // Every REGISTER of every user is answered 301 as "redir" is.
    bool always_redirect = false;
    // The "maddr" of the redirect's Contact.
    std::string redirect_maddr = "127.0.0.2";
    // Requests other than REGISTER and OPTIONS are relayed statefully to their Request-URI, not refused.
    bool relay = false;
};

// The account registrar at the port on 127.0.0.1, kamcmd answered on the control socket "ctl" in the folder:
// REGISTERs are challenged with 401 (the user "proxied" with 407) and saved once their credentials pass; the user
// "forbid" is refused 403 "Forbidden SIP Server" and "redir" 301 with "Contact: <sip:127.0.0.1:P;maddr=M>", M the
// options' "maddr".
// Each REGISTER is logged as "REGISTER user=[..] expires=[..] contact=[..] selector=[..] token=[..] location=[..]
// reachability=[..] callid=[..] cseq=[..] from=[..]" before it is handled; OPTIONS answered 200, anything else
// logged as "REQUEST <method> to [<uri>]" and answered 501, or relayed with `relay`.
inline std::string kamailio_registrar_config(const std::string& modules, uint16_t port, const temp_folder& folder,
                                             const kamailio_registrar_options& options = {})
{
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    std::string config = "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n" +
                         std::string(options.tcp ? "" : "disable_tcp=yes\n") + "listen=udp:" + listen + "\n" +
                         (options.tcp ? "listen=tcp:" + listen + "\n" : "") + "mpath=\"" + modules + "\"\n";
    for (const char* module :
         {"tm", "sl", "pv", "maxfwd", "usrloc", "registrar", "textops", "siputils", "xlog", "auth"})
        config += "loadmodule \"" + std::string(module) + ".so\"\n";
    config += "modparam(\"usrloc\", \"db_mode\", 0)\n" + kamailio_control_config(folder);
    if (options.min_expires > 0)
        config += "modparam(\"registrar\", \"min_expires\", " + std::to_string(options.min_expires) +
                  ")\nmodparam(\"registrar\", \"min_expires_mode\", 1)\n";
    const std::string redirect = "        append_to_reply(\"Contact: <sip:" + listen +
                                 ";maddr=" + options.redirect_maddr +
                                 ">\\r\\n\");\n"
                                 "        sl_send_reply(\"301\", \"Moved Permanently\"); exit;\n";
    config += "request_route {\n"
              "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
              "    if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
              "    if (!is_method(\"REGISTER\")) {\n        xlog(\"L_NOTICE\", \"REQUEST $rm to [$ru]\\n\");\n" +
              std::string(options.relay ? "        t_relay(); exit;\n"
                                        : "        sl_send_reply(\"501\", \"Not Implemented\"); exit;\n") +
              "    }\n"
              "    xlog(\"L_NOTICE\", \"REGISTER user=[$tU] expires=[$hdr(Expires)] contact=[$ct] "
              "selector=[$hdr(X-Zunt-Selector)] token=[$hdr(X-Zunt-Token)] location=[$hdr(X-Location)] "
              "reachability=[$hdr(X-Reachability-Status)] callid=[$ci] cseq=[$cs] from=[$si:$sp]\\n\");\n";
    if (options.always_redirect)
        config += redirect;
    config += "    if ($tU == \"redir\") {\n" + redirect +
              "    }\n"
              "    if ($tU == \"forbid\") { sl_send_reply(\"403\", \"Forbidden SIP Server\"); exit; }\n"
              "    if ($tU == \"proxied\") {\n"
              "        if (!pv_proxy_authenticate(\"$td\", \"" +
              options.password +
              "\", \"0\")) { proxy_challenge(\"$td\", \"1\"); exit; }\n"
              "    } else if (!pv_www_authenticate(\"$td\", \"" +
              options.password +
              "\", \"0\")) { www_challenge(\"$td\", \"1\"); exit; }\n"
              "    save(\"location\");\n"
              "}\n";
    return config;
}

// What kamcmd prints for the command, asked over the control socket at the path.
inline std::string kamcmd(const std::string& control, const std::string& command)
{
    peer tool({.command = {"kamcmd", "-s", "unix:" + control, command},
               .package = "kamailio",
               .ports = 0,
               .ready = peer::at_once()});
    if (!tool.start())
        return "kamcmd did not start";
    tool.wait_exit(std::chrono::seconds(5));
    return tool.output();
}

// The same over the control socket "ctl" in the folder.
inline std::string kamcmd(const temp_folder& folder, const std::string& command)
{
    return kamcmd(folder.path("ctl"), command);
}

// The first dump of the registrar's location table within 5 s that holds the text (or lacks it), asked over the
// control socket at the path; none when no dump does. A loaded machine may answer one dump late or cut short, and
// a contact being refreshed is missing from a dump taken meanwhile, so what a test reads of the table it reads from
// the dump that was seen to hold it.
inline std::optional<std::string> kamailio_location_dump(const std::string& control, const std::string& text,
                                                         bool present)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string dump = kamcmd(control, "ul.dump");
        if ((dump.find(text) != std::string::npos) == present)
            return dump;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// Whether the registrar's location table comes to hold the text (or to lose it) within 5 s.
inline bool kamailio_location_shows(const std::string& control, const std::string& text, bool present)
{
    return kamailio_location_dump(control, text, present).has_value();
}

// The same over the control socket "ctl" in the folder.
inline bool kamailio_location_shows(const temp_folder& folder, const std::string& text, bool present)
{
    return kamailio_location_shows(folder.path("ctl"), text, present);
}

// Why a presence test cannot run without the presence modules.
inline const char* const kamailio_presence_missing =
    "PEER MODULES MISSING: the presence modules of \"kamailio\" are not installed; install the Debian package "
    "\"kamailio-presence-modules\" (scripts/install-deps)";

// kamailio as the presence server, listening on its test port.
inline peer::settings kamailio_presence_peer(const temp_folder& folder)
{
    peer::settings settings = kamailio_peer(folder, 64, 8);
    settings.command.insert(settings.command.end(), {"-l", "udp:127.0.0.1:{port}"});
    return settings;
}

// The same server started again on the port of `first`, which has stopped: `settings` as `first` was made with,
// its configuration read anew. `first` must outlive the start, as the readiness probe asks at its port.
inline peer::settings kamailio_again(peer::settings settings, const peer& first)
{
    for (std::string& argument : settings.command)
        if (const size_t at = argument.find("{port}"); at != std::string::npos)
            argument.replace(at, 6, std::to_string(first.port()));
    settings.ports = 0;
    settings.ready = [&first](const peer&) { return peer::answers_sip_options()(first); };
    return settings;
}

// The presence server's configuration and a scratch copy of its tables under "db", written into the folder;
// false when the presence modules or their tables are not installed. With `list_port` the list server's tables too.
inline bool write_kamailio_presence_config(const temp_folder& folder, const kamailio_presence_options& options = {})
{
    const std::string presence = installed_file(package_files("kamailio-presence-modules", folder), "/presence.so");
    if (presence.empty())
        return false;
    std::vector<std::string> tables = {"presentity", "active_watchers", "watchers", "xcap", "pua", "version"};
    if (options.list_port != 0)
        tables.insert(tables.end(), {"rls_presentity", "rls_watchers"});
    if (!copy_kamailio_tables(folder, tables))
        return false;
    folder.write("kamailio.cfg", kamailio_presence_config(std::filesystem::path(presence).parent_path().string(),
                                                          folder.path("db"), options));
    return true;
}

// The record-routing proxy's configuration for the peer's port on 127.0.0.1 (or the address), written into the
// folder; false when its modules are not installed.
inline bool write_kamailio_record_route_config(const temp_folder& folder, const peer& kamailio,
                                               const std::string& address = "127.0.0.1")
{
    const std::string modules = kamailio_module_folder(folder, "sanity.so");
    if (modules.empty())
        return false;
    folder.write("kamailio.cfg", kamailio_record_route_config(modules, kamailio.port(), address));
    return true;
}

// An XCAP server (RFC 4825) on TCP at the port, with OPTIONS answered on UDP there for the start probe: every
// HTTP request is challenged for the realm until the one user's digest credentials pass, documents of other
// users are refused with 403, and GET, PUT and DELETE go to xcap_server over the text database in the folder.
inline std::string kamailio_xcap_config(const std::string& modules, uint16_t port, const std::string& realm,
                                        const std::string& user, const std::string& password,
                                        const std::string& database)
{
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    std::string config = "#!KAMAILIO\n"
                         "debug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
                         "tcp_accept_no_cl=yes\nlisten=udp:" +
                         listen + "\nlisten=tcp:" + listen + "\nmpath=\"" + modules + "\"\n";
    for (const char* module : {"db_text", "sl", "pv", "xlog", "textops", "auth", "xhttp", "xcap_server"})
        config += "loadmodule \"" + std::string(module) + ".so\"\n";
    config += "modparam(\"xcap_server\", \"db_url\", \"text://" + database +
              "\")\n"
              "request_route {\n"
              "    if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
              "    sl_send_reply(\"405\", \"Method Not Allowed\");\n"
              "}\n"
              "event_route[xhttp:request] {\n"
              "    set_reply_close();\n"
              "    if (!pv_www_authenticate(\"" +
              realm + "\", \"" + password + "\", \"0\") || $au != \"" + user + "\") { www_challenge(\"" + realm +
              "\", \"0\"); exit; }\n"
              "    $xcapuri(u=>data) = $hu;\n"
              "    $var(uri) = $xcapuri(u=>xuid);\n"
              "    if ($au != $(var(uri){uri.user})) { xhttp_reply(\"403\", \"Forbidden\", \"\", \"\"); exit; }\n"
              "    switch ($rm) {\n"
              "        case \"PUT\": xcaps_put(\"$var(uri)\", \"$hu\", \"$rb\"); exit;\n"
              "        case \"GET\": xcaps_get(\"$var(uri)\", \"$hu\"); exit;\n"
              "        case \"DELETE\": xcaps_del(\"$var(uri)\", \"$hu\"); exit;\n"
              "    }\n"
              "    xhttp_reply(\"405\", \"Method Not Allowed\", \"\", \"\");\n"
              "}\n";
    return config;
}

// The XCAP server's configuration and a scratch copy of its tables under "db", written into the folder; false
// when xcap_server or the tables are not installed.
inline bool write_kamailio_xcap_config(const temp_folder& folder, uint16_t port, const std::string& realm,
                                       const std::string& user, const std::string& password)
{
    const std::string server = installed_file(package_files("kamailio-presence-modules", folder), "/xcap_server.so");
    if (server.empty())
        return false;
    const std::vector<std::string> files = package_files("kamailio", folder);
    std::filesystem::create_directories(std::filesystem::path(folder.path("db")));
    for (const char* table : {"xcap", "version"}) {
        const std::string shipped = installed_file(files, "/dbtext/kamailio/" + std::string(table));
        if (shipped.empty())
            return false;
        std::filesystem::copy_file(shipped, std::filesystem::path(folder.path("db")) / table);
    }
    folder.write("kamailio.cfg", kamailio_xcap_config(std::filesystem::path(server).parent_path().string(), port, realm,
                                                      user, password, folder.path("db")));
    return true;
}
} // namespace qor::test

// The presence server's configuration written into the folder, or the test skipped (failed under CI).
#define QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder, ...)                                                              \
    do {                                                                                                               \
        if (!::qor::test::write_kamailio_presence_config(folder __VA_OPT__(, ) __VA_ARGS__)) {                         \
            if (::qor::test::under_ci())                                                                               \
                FAIL() << ::qor::test::kamailio_presence_missing;                                                      \
            GTEST_SKIP() << ::qor::test::kamailio_presence_missing;                                                    \
        }                                                                                                              \
    } while (false)
