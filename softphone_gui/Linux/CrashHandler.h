// The crash handler: after a fatal signal, a stack-only core of the crashed thread, its stack trace and the engine's
// in-memory log in the troubleshooting folder, a record for the next start, and the end of the process with 1.
#pragma once

#include "files/qor_filesystem2_path.h"

#include <csignal>
#include <cstddef>
#include <cstdint>

#include <ucontext.h>

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP (on the alternate signal stack, which
// the calling thread gets here and threads started through `qor::thread` get their own), marks the calling thread as
// the main one, makes the "pending" folder (mode 0700) and prepares the report files' names there. Main thread, once,
// before the application main. Without the folder the handler writes nothing and still ends the process with 1.
void installCrashHandler();
// Installs the crash handler, then gives the routine's result; a crash ends the process with 1 from the handler.
int runWithCrashHandler(int (*routine)(int, char**), int argc, char** argv);

namespace CrashHandler
{
// The labels of the report files, in the order the record names them.
inline constexpr const char* labels[3] = {"Core.dmp", "StackTrace.txt", "TrafficLog.txt"};
// The switch the record starts with, and the record's name in the pending folder.
inline constexpr char reportSwitch[] = "/SubmitProblemReport";
inline constexpr char recordName[] = "pendingReport";
// The most bytes of the crashed thread's stack that a core holds (a build setting).
inline constexpr size_t coreStackLimit = SOFTPHONE_CORE_STACK_LIMIT;

// "<troubleshoot>/pending" of the build's application identifier; not made here. Any thread.
qor::filesystem2::path pendingFolder();

// Hands each "label|path" argument of a record to the visitor, in order, without the quotes; false when the record
// does not start with the switch or an argument is not closed. Allocates nothing: the handler reads an older record
// with it. Any thread.
bool forEachRecordedFile(const char* record, size_t size,
                         void (*visit)(const char* label, size_t labelSize, const char* path, size_t pathSize,
                                       void* context),
                         void* context);

// Writes all the bytes with write(2), again after an interruption; false when a write failed. Async-signal-safe.
bool writeAll(int descriptor, const void* bytes, size_t size) noexcept;

// One line of "/proc/self/maps", its path pointing into the text that was read (empty for an anonymous mapping).
struct Mapping
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    uint64_t offset = 0;
    const char* path = nullptr;
    size_t pathSize = 0;
};

// Writes an ELF core to the descriptor holding only the crashed thread: its registers from the signal's context, the
// process's auxiliary vector, the mapped files, and its stack from the stack pointer (less the red zone) to the top
// of the stack's mapping, `coreStackLimit` bytes at most. Async-signal-safe; the crash handler calls it.
bool writeCore(int descriptor, int signal, const ucontext_t& context, const Mapping* mappings, int32_t count);
} // namespace CrashHandler
