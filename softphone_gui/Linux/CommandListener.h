// The single-instance listener: a Unix-domain stream socket in the lock's folder that takes this user's command
// messages and hands each to the main thread.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread.h"

#include <cstdint>
#include <string>
#include <string_view>

struct sockaddr_un;

namespace CommandListener
{
// The longest message the listener passes on whole; a longer one is cut one byte past it, so that its reader sees it
// too long. A hundred arguments of a command line fit many times over.
inline constexpr int32_t maxMessageSize = 1 << 20;

// The 40 lower-case hexadecimal digits of the SHA-1 over the 4-byte big-endian length and the bytes of the
// application identifier followed by ".eclwc", its ASCII letters lower-cased. Builds with other identifiers differ.
std::string listenerWindowClassName(std::string_view applicationId);
// "<lock folder>/<listenerWindowClassName>.sock"; empty when no private folder serves.
std::string socketPath(std::string_view applicationId);

// The Unix-domain address of the path; false when it does not fit.
bool socketAddress(const std::string& path, sockaddr_un& address);

// What receives the messages, on the main thread.
using Target = qor::callback<void(qor::array_const_ref<unsigned char>)>;

// Binds a socket at the path (a stale file there is removed first: the caller holds the single-instance lock) and
// starts the listener thread, which owns the socket and the quit descriptor (an eventfd; readable ends it) from then
// on. Each connection from this user is read to its end, answered with one byte and closed, and its bytes are posted
// to the main loop's dispatcher, where they reach the target while it lives; a connection from another user is
// closed unread. A null handle when the socket or the thread could not be made, logged; the descriptor is closed
// then.
qor::thread::thread_handle start(const std::string& path, qor::weak_ptr<Target> target, int quitDescriptor);
} // namespace CommandListener
