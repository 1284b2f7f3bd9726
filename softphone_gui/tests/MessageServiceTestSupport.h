// The generic message service as the fetch tests stand it up on nginx: "/fetch" answers the reply file named by its
// "last" argument (or "replies/empty.json"), and the access log keeps one "METHOD URI STATUS" line per request.
#pragma once

#include "SoftphoneGuiTestSupport.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace softphone_test
{
// The server directives of the service, logging its requests to `log` in the format `messageServiceLogFormat`
// names; for an `nginx_peer` on 127.0.0.1 over plain HTTP.
inline std::string messageServiceDirectives(const std::string& log)
{
    return "    access_log " + log +
           " calls;\n"
           "    location = /fetch { default_type application/json;\n"
           "      try_files /replies/$arg_last.json /replies/empty.json; }\n"
           "    location /replies/ { default_type application/json; }\n";
}
inline const std::string messageServiceLogFormat = "  log_format calls '$request_method $request_uri $status';\n";

// The fetch requests ("GET /fetch…") in the service's access log.
inline size_t fetchesIn(const std::string& log)
{
    const std::vector<std::string> lines = softphone_test::lines(qor::test::read_file(log));
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("GET /fetch", 0) == 0; }));
}
} // namespace softphone_test
