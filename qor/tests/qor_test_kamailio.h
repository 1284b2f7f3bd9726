// kamailio as the SIP tests and benchmarks run it on 127.0.0.1: in the foreground, with its configuration
// "kamailio.cfg", its run folder, pid file and working folder in a temporary folder, ready once it answers OPTIONS on
// its port.
#pragma once

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <filesystem>
#include <string>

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

// The folder of the installed modules, where the module file lies; "" when it is not installed.
inline std::string kamailio_module_folder(const temp_folder& folder, const std::string& module = "sl.so")
{
    const std::string file = installed_file(package_files("kamailio", folder), "/" + module);
    return file.empty() ? file : std::filesystem::path(file).parent_path().string();
}
} // namespace qor::test
