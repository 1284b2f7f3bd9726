// What the application's benchmarks share: the process's one application object, offscreen.
#pragma once

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace softphone_gui_bench
{
// Made on first use, for the rest of the process. Main thread.
inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "softphone_gui_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> made = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *made;
}
} // namespace softphone_gui_bench
