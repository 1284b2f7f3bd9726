// A scripted hidapi for the HID headset tests: enumerated devices, queued input reports and read errors, recorded
// writes and the order of the calls on each device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace softphone_test
{
// What the hidapi functions of the test program answer. The functions and the test share it under its lock; the
// reader threads of the handlers call in from their own threads. Owned by the program (`instance`).
class ScriptedHidapi
{
public:
    struct Interface
    {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint16_t usagePage = 0;
        std::string path;
    };
    // One scripted read: a report, or a failed read when `error` is set.
    struct Read
    {
        std::vector<unsigned char> report;
        bool error = false;
    };

    static ScriptedHidapi& instance();

    // Forgets everything: no interfaces, `hid_init` answers 0, writes succeed.
    void reset();
    void addInterface(Interface entry);
    // Queues a read for the device of the path; a waiting reader takes it at once.
    void queueRead(const std::string& path, Read read);
    // The reads still queued for the path.
    size_t pendingReads(const std::string& path);
    // The calls so far, as "init", "exit", "enumerate <vendor> <product>", "open <path>", "nonblocking <path> <0|1>",
    // "write <path> <hex bytes>", "close <path>"; reads are not journalled.
    std::vector<std::string> journal();
    std::vector<std::string> takeJournal();
    // The writes to the path, as hex bytes.
    std::vector<std::string> writes(const std::string& path);
    // A read that came to a device after it was closed.
    bool readAfterClose();

    int initResult = 0;
    int writeResult = 0;
    std::wstring errorText;

    // Used by the scripted functions.
    std::mutex lock;
    std::condition_variable readsChanged;
    std::vector<Interface> interfaces;
    // By path; a node map, so that a waiting reader's queue stays where it is while others are added.
    std::map<std::string, std::deque<Read>> reads;
    std::vector<std::string> calls;
    std::vector<std::string> closed;
    bool readAfterCloseSeen = false;
};

// The bytes as two-digit lower-case hex numbers separated by spaces.
std::string hexBytes(const unsigned char* data, size_t length);
} // namespace softphone_test
