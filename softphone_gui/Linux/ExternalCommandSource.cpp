#include "Linux/ExternalCommandSource.h"

#include "BuildIdentity.h"
#include "DesktopDevices/ExternalCommands.h"
#include "DesktopDevices/SupportedSchemes.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_incident.h"
#include "crypto/qor_hash_sha1.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using bytes_view = qor::array_const_ref<unsigned char>;

constexpr int32_t digestSize = qor::hash::sha1::digest::size();
constexpr uint32_t maxArguments = 100;
// How long a later instance waits for the running one to queue its message.
constexpr int forwardWaitMs = 5000;
// A call link's "_cmd" is read again at most this often: removing "_cmd=" can form a new one.
constexpr int maxCommandDepth = 8;

ExternalCommandSource* registered = nullptr;
MainApplicationScreenActivator* activator = nullptr;

qor::hash::sha1::digest digestOf(bytes_view bytes)
{
    return qor::hash::sha1::computer_optimized().update(bytes).finish();
}

void logIgnored(const char* reason)
{
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
        line.message("ExternalCommandSource::processExternalCommand\nIgnoring external command.")
            .attribute("Reason", reason);
}

// The arguments of the message's rest (after the id), read little-endian; false on any violation.
bool unpack(bytes_view rest, std::vector<std::string>& arguments)
{
    qor::byte_reader reader(rest);
    bytes_view field;
    if (!reader.take(4, field))
        return false;
    const uint32_t count = qor::byte_order::load_le<uint32_t>(field.data());
    if (count > maxArguments)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!reader.take(4, field))
            return false;
        const uint32_t length = qor::byte_order::load_le<uint32_t>(field.data());
        bytes_view argument;
        if (length == 0 || !reader.take(int64_t(length), argument) || argument[argument.size() - 1] != 0)
            return false;
        arguments.emplace_back(reinterpret_cast<const char*>(argument.data()), size_t(argument.size() - 1));
    }
    return true;
}

void processCommandUrlAt(ExternalCommandSource& source, const QUrl& link, int depth);

void processCallUrl(ExternalCommandSource& source, const QUrl& link, int depth)
{
    const QUrlQuery query(link);
    if (query.hasQueryItem(QStringLiteral("_cmd"))) {
        if (depth < maxCommandDepth)
            processCommandUrlAt(source, QUrl(link.query(QUrl::FullyDecoded).remove(QStringLiteral("_cmd="))),
                                depth + 1);
        return;
    }
    const QByteArray action = query.queryItemValue(QStringLiteral("dialAction"), QUrl::FullyDecoded).toUtf8();
    emit source.commandOpen(link.path(QUrl::FullyDecoded),
                            Softphone::DialAction::Id{qor::stable_string(QtText::viewOf(action))});
}

void processCommandUrlAt(ExternalCommandSource& source, const QUrl& link, int depth)
{
    const SupportedSchemes& schemes = SupportedSchemes::instance();
    const QString scheme = link.scheme();
    if (schemes.isCallScheme(scheme)) {
        processCallUrl(source, link, depth);
        return;
    }
    if (schemes.isProvisioningScheme(scheme))
        emit source.commandProvisioning(link);
    if (schemes.isCommandScheme(scheme)) {
        const QString authority = link.authority();
        emit source.commandURL(authority.isEmpty() ? link.path(QUrl::FullyDecoded) : authority);
    }
}

// Connects to the listener's socket; -1 when none listens.
int connectListener()
{
    const std::string path = CommandListener::socketPath(BuildIdentity::applicationId());
    sockaddr_un address = {};
    if (!CommandListener::socketAddress(path, address))
        return -1;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool sendAll(int descriptor, bytes_view bytes)
{
    int32_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(descriptor, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += int32_t(written);
    }
    return true;
}
} // namespace

MainApplicationScreenActivator* MainApplicationScreenActivator::instance()
{
    return activator;
}

void MainApplicationScreenActivator::setInstance(MainApplicationScreenActivator* value)
{
    activator = value;
}

ExternalCommandSource::ExternalCommandSource()
    : mQuitEvent(::eventfd(0, EFD_CLOEXEC)),
      mSelf(qor::make_shared<CommandListener::Target>(
          [this](qor::array_const_ref<unsigned char> message) { processExternalCommand(message); }))
{
    if (registered)
        return;
    registered = this;
    mSocketPath = CommandListener::socketPath(BuildIdentity::applicationId());
    const int duplicate = mQuitEvent >= 0 ? ::fcntl(mQuitEvent, F_DUPFD_CLOEXEC, 0) : -1;
    mListener = CommandListener::start(mSocketPath, qor::weak_ptr<CommandListener::Target>(mSelf), duplicate);
}

ExternalCommandSource::~ExternalCommandSource()
{
    if (registered == this) {
        if (mListener) {
            const uint64_t one = 1;
            (void)::write(mQuitEvent, &one, sizeof one);
            mListener.join();
            // Later instances find no listener rather than a socket that nobody serves.
            ::unlink(mSocketPath.c_str());
        }
        registered = nullptr;
    }
    // Messages still on their way to the main thread find no source.
    mSelf = {};
    if (mQuitEvent >= 0)
        ::close(mQuitEvent);
}

ExternalCommandSource* ExternalCommandSource::instance()
{
    return registered;
}

void ExternalCommandSource::processExternalCommand(qor::array_const_ref<unsigned char> message)
{
    std::vector<std::string> arguments;
    switch (readCommandMessage(message, arguments)) {
    case CommandMessageCheck::integrity:
        logIgnored("The command didn't pass integrity verification test.");
        return;
    case CommandMessageCheck::messageId:
        if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
            line.message("ExternalCommandSource::processExternalCommand\nIgnoring external command.")
                .attribute("Reason", "Unexpected external command message id.")
                .attribute("Message Id", int32_t(message[digestSize]));
        return;
    case CommandMessageCheck::unpack:
        logIgnored("Failed to unpack external command line parameters.");
        return;
    case CommandMessageCheck::accepted:
        break;
    }
    QStringList texts;
    for (const std::string& argument : arguments)
        texts.append(QtText::fromView(argument));
    processCommandLine(texts);
}

void ExternalCommandSource::processCommandLine(const QStringList& arguments)
{
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry) {
        line.message("ExternalCommandSource::processCommandLine\nProcessing external command line parameters:");
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QByteArray name = QStringLiteral("[%1]").arg(i).toUtf8();
            const QByteArray value = arguments[i].toUtf8();
            line.attribute(QtText::viewOf(name), QtText::viewOf(value));
        }
    }
    if (isLinkCommandLine(arguments))
        processCommandUrl(QUrl(arguments[1]));
    else if (isForceQuitCommand(arguments))
        // Not quit(): a window that hides to the tray would refuse its close and stop the quit.
        QCoreApplication::exit(0);
    else if (arguments.size() == 1 && activator)
        activator->activate();
}

void ExternalCommandSource::processCommandUrl(const QUrl& link)
{
    processCommandUrlAt(*this, link, 0);
}

qor::array<unsigned char> commandMessage(const std::vector<std::string>& arguments)
{
    qor::array<unsigned char> message;
    message.resize(digestSize);
    unsigned char field[4];
    message.push_back(0);
    qor::byte_order::store_le<uint32_t>(field, uint32_t(arguments.size()));
    message.append(bytes_view(field, 4));
    for (const std::string& argument : arguments) {
        qor::byte_order::store_le<uint32_t>(field, uint32_t(argument.size() + 1));
        message.append(bytes_view(field, 4));
        message.append(bytes_view(reinterpret_cast<const unsigned char*>(argument.data()), int32_t(argument.size())));
        message.push_back(0);
    }
    const qor::hash::sha1::digest digest = digestOf(bytes_view(message.data(), message.size()).slice(digestSize));
    std::memcpy(message.data(), digest.data(), size_t(digestSize));
    return message;
}

CommandMessageCheck readCommandMessage(qor::array_const_ref<unsigned char> message, std::vector<std::string>& arguments)
{
    arguments.clear();
    if (message.size() <= digestSize ||
        std::memcmp(digestOf(message.slice(digestSize)).data(), message.data(), size_t(digestSize)) != 0)
        return CommandMessageCheck::integrity;
    if (message[digestSize] != 0)
        return CommandMessageCheck::messageId;
    if (message.size() > CommandListener::maxMessageSize || !unpack(message.slice(digestSize + 1), arguments)) {
        arguments.clear();
        return CommandMessageCheck::unpack;
    }
    return CommandMessageCheck::accepted;
}

void forwardCommandLine(int argc, char** argv)
{
    const int descriptor = connectListener();
    if (descriptor < 0)
        return;
    const qor::array<unsigned char> message = commandMessage(std::vector<std::string>(argv, argv + argc));
    if (sendAll(descriptor, bytes_view(message.data(), message.size())) && ::shutdown(descriptor, SHUT_WR) == 0) {
        pollfd watched = {descriptor, POLLIN, 0};
        unsigned char queued = 0;
        if (::poll(&watched, 1, forwardWaitMs) > 0)
            (void)::recv(descriptor, &queued, 1, 0);
    }
    ::close(descriptor);
}

QString dialActionLabel(const Softphone::DialAction::Id& dialAction)
{
    const qor::array_const_ref<char> key = Softphone::DialAction::labelKey(dialAction);
    return key.empty() ? QString() : GuiTranslate::translate(std::string(key.data(), size_t(key.size())).c_str());
}
