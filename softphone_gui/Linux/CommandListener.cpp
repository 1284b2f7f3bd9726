#include "Linux/CommandListener.h"

#include "Linux/SingleInstanceLock.h"
#include "core/qor_byte_order.h"
#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_posix_error.h"
#include "crypto/qor_hash_sha1.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using bytes_view = qor::array_const_ref<unsigned char>;
using Dispatcher = qor::shared_ptr<qor::message::dispatcher::multi_thread_context>;

// How long one connection may stay silent before the listener gives up on it.
constexpr int connectionSilenceMs = 5000;

qor::string errorText(int error)
{
    qor::string text;
    qor::posix::error::append_text(text, error);
    return text;
}

void logStartFailure(const char* reason, int error)
{
    qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION);
    if (!line.entry)
        return;
    line.message("CommandListener::start\nFailed to start window-based listener.").attribute("Reason", reason);
    if (error != 0)
        line.attribute("Error Code", errorText(error));
}

// The listening socket at the path, or -1 (logged).
int bindSocket(const std::string& path)
{
    sockaddr_un address = {};
    if (!CommandListener::socketAddress(path, address)) {
        logStartFailure("Failed to create listener socket.", ENAMETOOLONG);
        return -1;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        logStartFailure("Failed to create listener socket.", errno);
        return -1;
    }
    // A socket file left by an instance that ended without removing it.
    ::unlink(path.c_str());
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, 16) != 0) {
        const int error = errno;
        ::close(descriptor);
        logStartFailure("Failed to create listener socket.", error);
        return -1;
    }
    return descriptor;
}

bool fromOurUser(int connection)
{
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == ::geteuid();
}

enum class Read
{
    whole,
    quit,
    failed
};

// Reads the connection to its end, or to one byte past the bound.
Read readMessage(int connection, int quit, qor::array<unsigned char>& bytes)
{
    unsigned char chunk[16384];
    while (bytes.size() <= CommandListener::maxMessageSize) {
        pollfd watched[2] = {{connection, POLLIN, 0}, {quit, POLLIN, 0}};
        const int ready = ::poll(watched, 2, connectionSilenceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Read::failed;
        if (watched[1].revents != 0)
            return Read::quit;
        const int32_t room = CommandListener::maxMessageSize + 1 - bytes.size();
        const ssize_t got = ::recv(connection, chunk, size_t(std::min<int32_t>(room, int32_t(sizeof chunk))), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Read::failed;
        if (got == 0)
            return Read::whole;
        bytes.append(bytes_view(chunk, int32_t(got)));
    }
    return Read::whole;
}

void post(const Dispatcher& dispatcher, const qor::weak_ptr<CommandListener::Target>& target,
          qor::array<unsigned char> bytes)
{
    dispatcher->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([target, bytes = std::move(bytes)] {
                                               // A source destroyed meanwhile drops the message; the array wipes its
                                               // bytes when it goes.
                                               if (qor::shared_ptr<CommandListener::Target> receiver = target.lock())
                                                   (*receiver)(bytes_view(bytes.data(), bytes.size()));
                                           })));
}

// One connection: false when the quit event fired meanwhile.
bool serve(int listening, int quit, const Dispatcher& dispatcher, const qor::weak_ptr<CommandListener::Target>& target)
{
    const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return true;
    if (!fromOurUser(connection)) {
        ::close(connection);
        return true;
    }
    qor::array<unsigned char> bytes;
    const Read read = readMessage(connection, quit, bytes);
    if (read == Read::whole && !bytes.empty()) {
        post(dispatcher, target, std::move(bytes));
        // The sender waits for this byte: its message is queued now.
        const unsigned char queued = 1;
        (void)::send(connection, &queued, 1, MSG_NOSIGNAL);
    }
    ::close(connection);
    return read != Read::quit;
}

void run(int listening, int quit, Dispatcher dispatcher, qor::weak_ptr<CommandListener::Target> target)
{
    for (;;) {
        pollfd watched[2] = {{quit, POLLIN, 0}, {listening, POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            const int error = errno;
            if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
                line.message("CommandListener::run\nUnexpected poll() result.")
                    .attribute("Result", ready)
                    .attribute("Error Code", errorText(error));
            ::usleep(1000 * 1000);
            continue;
        }
        if (watched[0].revents != 0)
            break;
        if (watched[1].revents != 0 && !serve(listening, quit, dispatcher, target))
            break;
    }
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
        line.message("CommandListener::run\nExit request received.\nExiting as requested.");
    ::close(listening);
    ::close(quit);
}
} // namespace

namespace CommandListener
{
std::string listenerWindowClassName(std::string_view applicationId)
{
    std::string text(applicationId);
    text += ".eclwc";
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    unsigned char length[4];
    qor::byte_order::store_be<uint32_t>(length, uint32_t(text.size()));
    const qor::hash::sha1::digest digest =
        qor::hash::sha1::computer_optimized()
            .update(bytes_view(length, 4))
            .update(bytes_view(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size())))
            .finish();
    const qor::string hex = qor::to_hex_string(digest, true);
    return std::string(hex.data(), size_t(hex.size()));
}

bool socketAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string socketPath(std::string_view applicationId)
{
    const std::string folder = SingleInstanceLock::folder(applicationId);
    return folder.empty() ? std::string() : folder + "/" + listenerWindowClassName(applicationId) + ".sock";
}

qor::thread::thread_handle start(const std::string& path, qor::weak_ptr<Target> target, int quitDescriptor)
{
    if (quitDescriptor < 0) {
        logStartFailure("The quit event is null.", 0);
        return {};
    }
    const int listening = bindSocket(path);
    if (listening < 0) {
        ::close(quitDescriptor);
        return {};
    }
    qor::thread::thread_handle thread =
        qor::thread::try_begin([listening, quitDescriptor, dispatcher = qor::message_loop::dispatcher(),
                                target = std::move(target)]() mutable {
            run(listening, quitDescriptor, std::move(dispatcher), std::move(target));
        });
    if (!thread) {
        ::close(listening);
        ::close(quitDescriptor);
        logStartFailure("Failed to start the listener thread.", 0);
    }
    return thread;
}
} // namespace CommandListener
