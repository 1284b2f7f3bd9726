// The program's main run in a test's child with a scripted user beside it.
#pragma once

#include "ApplicationMain.h"
#include "SoftphoneGuiTestSupport.h"
#include "core/qor_incident_standard_error.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <functional>
#include <string>
#include <vector>

namespace softphone_test
{
// Runs the program's main as its start does (the log on standard error when "SOFTPHONE_LOG" asks for it), the user
// acting every period from its start, and tells "result N" on standard output; the program's result. The message loop
// is held from before the user is posted. The test's main thread, in a child.
inline int runProgramWithUser(int periodMilliseconds, const std::function<void()>& actAsUser,
                              std::string program = self())
{
    const qor::auto_ptr<qor::incident::standard_error_log> log =
        qor::incident::standard_error_log::from_environment("SOFTPHONE_LOG");
    qor::message_loop loop;
    int tag = 0;
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { actAsUser(); })),
                            periodMilliseconds, 2, &tag, nullptr);
    std::vector<char*> argv = {program.data(), nullptr};
    const int result = mainSoftphone(1, argv.data());
    qor::message_loop::cancel_all_for(&tag);
    say("result " + std::to_string(result));
    return result;
}
} // namespace softphone_test
