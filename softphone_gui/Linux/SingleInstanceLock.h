// The single-instance lock of the user's session: an exclusive lock on a file in the user's private runtime folder.
#pragma once

#include <string>
#include <string_view>

// Holds the lock file open, and so the lock, while it lives; the kernel drops the lock of a process that ends,
// a crashed one too. Made, released and destroyed on the application main's thread, which owns it.
class SingleInstanceLock
{
public:
    SingleInstanceLock() = default;
    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    // Takes the lock of the application identifier without waiting. Only another holder makes this instance a
    // second one: a lock that cannot be opened or taken for any other reason leaves this instance the first,
    // without a lock.
    static SingleInstanceLock acquire(std::string_view applicationId);

    bool isFirstInstance() const { return m_first; }
    // Whether this object holds the lock.
    bool holdsLock() const { return m_descriptor >= 0; }
    // The lock file's path; empty when no folder could hold it.
    const std::string& path() const { return m_path; }
    // Lets the lock go; nothing when none is held.
    void release();

    // "app_instance.<identifier>" with every character lower-cased, "\" and "/" replaced by "|", and ".lock"
    // appended, within 255 bytes.
    static std::string fileName(std::string_view applicationId);
    // "$XDG_RUNTIME_DIR" when it is a folder of ours with mode 0700, else "run" (mode 0700) in the per-user
    // storage folder; empty when neither serves. A runtime folder that is refused is logged.
    static std::string folder(std::string_view applicationId);

private:
    int m_descriptor = -1;
    bool m_first = true;
    std::string m_path;
};
