// The external-command source over its socket: command messages written by the test, checked and unpacked on the
// main thread, and the command lines that become the screens' signals.
#include "BuildIdentity.h"
#include "Linux/CommandListener.h"
#include "Linux/ExternalCommandSource.h"
#include "Logging/Logging_Facility.h"
#include "core/qor_byte_order.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"
#include "crypto/qor_hash_sha1.h"

#include "SoftphoneGuiTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using Bytes = std::string;

// Start of the log entry for a refused message. The cases look for it as a substring and check the
// reason behind it separately.
const std::string ignored = "ExternalCommandSource::processExternalCommand\nIgnoring external command.";
const std::string processing =
    "ExternalCommandSource::processCommandLine\nProcessing external command line parameters:";

// Encodes a number as the message format has it, least significant byte first whatever the host's
// order: le32(2) is 02 00 00 00.
Bytes le32(uint32_t value)
{
    unsigned char field[4];
    qor::byte_order::store_le<uint32_t>(field, value);
    return Bytes(reinterpret_cast<const char*>(field), 4);
}

// The digest of the body in front of it.
Bytes sealed(const Bytes& body)
{
    const qor::hash::sha1::digest digest =
        qor::hash::sha1::computer_optimized()
            .update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()),
                                                        int32_t(body.size())))
            .finish();
    // 20 is the length of a SHA-1 digest. The digest covers the body alone, so changing any byte
    // of either part makes the two disagree.
    return Bytes(reinterpret_cast<const char*>(digest.data()), 20) + body;
}

// The length field counts the closing zero: "softphone" is sent as length 10, nine letters and the
// zero, 14 bytes in all.
Bytes argument(const std::string& text)
{
    return le32(uint32_t(text.size() + 1)) + text + Bytes(1, '\0');
}

// A count and that many short strings, "a0", "a1" and so on. arguments(1) takes 4 + 4 + 3 = 11
// bytes, which the 1 MiB cases rely on.
Bytes arguments(uint32_t count)
{
    Bytes out = le32(count);
    for (uint32_t i = 0; i < count; ++i)
        out += argument("a" + std::to_string(i));
    return out;
}

// Writes the bytes to the socket, ends the sending side and waits for the answer; true when the byte came.
bool send(const std::string& path, const Bytes& bytes)
{
    sockaddr_un address = {};
    EXPECT_TRUE(CommandListener::socketAddress(path, address));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of a large message, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the listener into an error return; a SIGPIPE would end the whole
        // test program.
        const ssize_t n = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::shutdown(descriptor, SHUT_WR);
    // poll also reports a closed connection as ready, so the recv below must return exactly 1 to
    // count as an answer; 0 means the listener closed without one. The main loop isn't run here,
    // so the answer has to come without the main thread's help.
    pollfd watched = {descriptor, POLLIN, 0};
    unsigned char answer = 0;
    const bool answered = ::poll(&watched, 1, 5000) > 0 && ::recv(descriptor, &answer, 1, 0) == 1;
    ::close(descriptor);
    return answered;
}

// Stands in for the main window: it is the registered activator while it lives and counts the
// requests to raise the window. The destructor unregisters it, so no pointer to a gone object
// stays behind.
class Activator final : public MainApplicationScreenActivator
{
public:
    Activator() { setInstance(this); }
    ~Activator() { setInstance(nullptr); }
    void activate() override { ++raised; }
    int raised = 0;
};

// Asks for every entry, Debug ones too, so that the log's handlers see them; it keeps none itself.
class EveryEntry final : public qor::incident::consumer
{
public:
    EveryEntry()
        : consumer(qor::incident::make_filter(qor::incident::filter_function(
              [](const qor::incident::filter_input&) { return qor::incident::wanted_for_log; })))
    {
    }
    // Nothing to do with the entry here; the tests read the text from the in-memory handler.
    void consume(const qor::shared_ptr<const qor::incident::entry>&) override {}
};

// Holds a live source, records its signals as text in heard and reads its log entries. Messages
// sent to the socket take effect only once received() runs the main loop; direct calls to
// processCommandLine need no loop.
class ExternalCommandSourceTest : public ::testing::Test
{
protected:
    ExternalCommandSourceTest()
    {
        // Logging is on and emptied before the source exists, so the first received() sees no text
        // left by an earlier test. That order is why the source is an optional filled here.
        Logging::setEnabled(true);
        Logging::inMemoryHandler()->clear();
        source.emplace();
        // The connections belong to this one source object. After a reset and a new emplace, the
        // new source has none of them and heard stays as it was.
        QObject::connect(&*source, &ExternalCommandSource::commandOpen,
                         [this](const QString& number, const Softphone::DialAction::Id& action) {
                             // Number and action are separated by a space that stays when there is
                             // no action, so a plain tel:77 is heard as "open 77 " with the space
                             // at the end.
                             heard.push_back("open " + number.toStdString() + " " +
                                             std::string(action.text.data(), size_t(action.text.size())));
                         });
        QObject::connect(&*source, &ExternalCommandSource::commandProvisioning, [this](const QUrl& link) {
            heard.push_back("provisioning " + link.toString().toStdString());
        });
        QObject::connect(&*source, &ExternalCommandSource::commandURL,
                         [this](const QString& command) { heard.push_back("url " + command.toStdString()); });
    }

    ~ExternalCommandSourceTest() override { Logging::setEnabled(false); }

    // Runs the main loop until the source logged, or for the time when nothing is expected; the log's text since the
    // last call.
    std::string received(std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        // The steady clock keeps the limit right when the system time is changed during the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            qor::message_loop::dispatch_one(20);
            // take() hands over the text gathered so far in each round. Text without an entry of
            // the source is dropped, so what is returned is that of the last round alone.
            const qor::string taken = Logging::inMemoryHandler()->take();
            const std::string text(taken.data(), size_t(taken.size()));
            if (text.find("ExternalCommandSource::") != std::string::npos)
                return text;
        }
        return {};
    }

    // Declared first, so it is built before the other members and destroyed after them. The socket
    // path below lies in this object's session folder.
    softphone_test::OffscreenApplication app;
    qor::message_loop loop;
    EveryEntry everyEntry;
    std::optional<ExternalCommandSource> source;
    const std::string path = CommandListener::socketPath(BuildIdentity::applicationId());
    std::vector<std::string> heard;
};

TEST_F(ExternalCommandSourceTest, TheSocketLiesInThePrivateFolderUnderTheBuildsName)
{
    EXPECT_EQ(ExternalCommandSource::instance(), &*source);
    EXPECT_EQ(path, (app.session.folder() / "run").string() + "/" +
                        CommandListener::listenerWindowClassName(BuildIdentity::applicationId()) + ".sock");
    // Upper and lower case in the application id make no difference to the name, while a different
    // id gives a different one.
    EXPECT_EQ(CommandListener::listenerWindowClassName("A.B"), CommandListener::listenerWindowClassName("a.b"));
    EXPECT_NE(CommandListener::listenerWindowClassName("a.b"), CommandListener::listenerWindowClassName("a.c"));
    // Even a one-letter id gives 40 characters, so the name is not simply the id.
    EXPECT_EQ(CommandListener::listenerWindowClassName("x").size(), 40u);
    struct stat info = {};
    // lstat doesn't follow links, so a link placed at the path would not pass for the socket in
    // the next check.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // A later source listens on nothing.
    {
        ExternalCommandSource second;
        EXPECT_EQ(ExternalCommandSource::instance(), &*source);
    }
    // The second source has been destroyed by now. It never had the channel, so its end must not
    // remove the first one's socket file.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
}

TEST_F(ExternalCommandSourceTest, MessagesAreCheckedAndUnpackedAsTheyCome)
{
    // The whole layout of a message: 20 bytes of digest, one byte of message id (0 for a command
    // line), a 4-byte count, then the arguments, each with its own length.
    const Bytes good = sealed(Bytes(1, '\0') + le32(2) + argument("softphone") + argument("app:balance-update"));
    Bytes changed = good;
    // Flips one bit in the digest and leaves the body intact, so the digest check alone can refuse
    // it.
    changed[0] = char(changed[0] ^ 1);
    // The second length, 3, fits the bytes that follow, but the last of them is 'c' where the
    // closing zero belongs.
    Bytes lastNotZero = le32(2) + argument("softphone") + le32(3) + "abc";
    struct Case
    {
        const char* name;
        Bytes message;
        // Empty for a message that must be accepted.
        std::string reason;
    };
    // The rows sit on both sides of the limits: 20 bytes are a digest without a body, 100
    // arguments pass and 101 don't, "abc" is one byte short of a count. Bytes after the last
    // argument are ignored as long as the digest covers them.
    const std::vector<Case> cases = {
        {"20 bytes", Bytes(20, 'x'), "The command didn't pass integrity verification test."},
        {"first byte changed", changed, "The command didn't pass integrity verification test."},
        {"id 1", sealed(Bytes(1, '\1') + le32(0)), "Unexpected external command message id."},
        {"no count", sealed(Bytes(1, '\0') + "abc"), "Failed to unpack external command line parameters."},
        {"count 101", sealed(Bytes(1, '\0') + arguments(101)), "Failed to unpack external command line parameters."},
        {"count 100", sealed(Bytes(1, '\0') + arguments(100)), ""},
        {"count 0", sealed(Bytes(1, '\0') + le32(0)), ""},
        {"length 0", sealed(Bytes(1, '\0') + le32(1) + le32(0)), "Failed to unpack external command line parameters."},
        {"length past the end", sealed(Bytes(1, '\0') + le32(1) + le32(9) + "ab"),
         "Failed to unpack external command line parameters."},
        {"last byte not zero", sealed(Bytes(1, '\0') + lastNotZero),
         "Failed to unpack external command line parameters."},
        {"bytes after the last argument", sealed(Bytes(1, '\0') + arguments(1) + "trailing"), ""},
        // Past the bound the listener stops reading; what it passes on is refused whole.
        {"1 MiB + 1", sealed(Bytes(1, '\0') + arguments(1) + Bytes(size_t(1 << 20) - 31, 'x')),
         "Failed to unpack external command line parameters."},
        {"1 MiB", sealed(Bytes(1, '\0') + arguments(1) + Bytes(size_t(1 << 20) - 32, 'x')), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).starts_with("1 MiB")) {
            // Checks the arithmetic of the two large rows: 20 + 1 + 11 bytes stand before the
            // filling, so a filling of 2^20 - 32 gives exactly 1 MiB and one of 2^20 - 31 a byte
            // more.
            EXPECT_EQ(c.message.size(), size_t(1 << 20) + (c.reason.empty() ? 0u : 1u));
        }
        // Refused messages are answered too. The byte says that the message was taken in, not that
        // it was accepted.
        EXPECT_TRUE(send(path, c.message));
        const std::string entry = received();
        EXPECT_NE(entry.find(c.reason.empty() ? processing : ignored), std::string::npos) << entry;
        // For an accepted message the reason is empty and this check passes by itself, as an empty
        // text is found in any text.
        EXPECT_NE(entry.find(c.reason), std::string::npos) << entry;
    }
    EXPECT_TRUE(send(path, sealed(Bytes(1, '\1') + le32(0))));
    EXPECT_NE(received().find("Message Id: 1"), std::string::npos);
    EXPECT_TRUE(send(path, good));
    const std::string line = received();
    EXPECT_NE(line.find("[0]: softphone"), std::string::npos) << line;
    EXPECT_NE(line.find("[1]: app:balance-update"), std::string::npos) << line;
    // heard isn't cleared between the rows, so this also shows that no row of the table set off a
    // signal, not even the accepted ones.
    EXPECT_EQ(heard, std::vector<std::string>{"url balance-update"});
}

TEST_F(ExternalCommandSourceTest, AnotherUsersConnectionIsClosedUnread)
{
    // Changing to another user id, as setpriv does below, takes root's rights.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's process needs root to start";
    // The folder and the socket opened to everyone, so that only the listener's own check stands in the way.
    ::chmod(app.session.folder().root().c_str(), 0755);
    ::chmod((app.session.folder() / "run").c_str(), 0755);
    ::chmod(path.c_str(), 0777);
    // A reset or broken pipe counts as closed, since the listener may hang up while the child is
    // still sending. A timeout is not caught: Python then ends with an error and the exit code
    // check fails.
    const std::string script = "import socket,sys\n"
                               "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
                               "s.connect(sys.argv[1])\n"
                               "try:\n"
                               "  s.sendall(bytes.fromhex(sys.argv[2]))\n"
                               "  s.shutdown(socket.SHUT_WR)\n"
                               "  s.settimeout(5)\n"
                               "  print('answered' if s.recv(1) else 'closed')\n"
                               "except (ConnectionResetError, BrokenPipeError):\n"
                               "  print('closed')\n";
    // Correctly sealed and well formed, with a link that would raise the provisioning signal, so a
    // refusal can't come from the content.
    const Bytes message = sealed(Bytes(1, '\0') + le32(2) + argument("softphone") + argument("vqc://evil/x"));
    std::string hex;
    // The message holds zero bytes, which a program argument can't carry, so it travels as hex.
    // The cast to unsigned char keeps bytes from 0x80 up at two digits; a negative char would be
    // widened to eight.
    for (const char c : message) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", unsigned(static_cast<unsigned char>(c)));
        hex += digits;
    }
    const qor::test::child_result run = qor::test::run_child(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", qor::test::python, "-c", script, path, hex},
        app.session.folder());
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.output, "closed\n");
    // With nothing expected, the wait lasts its full time, so it is kept short.
    EXPECT_TRUE(received(std::chrono::milliseconds(300)).empty());
    EXPECT_TRUE(heard.empty());
}

TEST_F(ExternalCommandSourceTest, CommandLinesBecomeTheScreensSignals)
{
    Activator activator;
    struct Case
    {
        QStringList arguments;
        std::vector<std::string> heard;
        int raised;
    };
    // The first argument is the program's own name, as in argv; what counts as a command is the
    // one after it.
    const QString program = QStringLiteral("softphone");
    // The rows show that the scheme is matched in any case, that %40 is decoded to @, and that a
    // "_cmd" parameter replaces the address around it. The window is raised for the bare program
    // name alone; an unknown option, a web address or two addresses do nothing.
    const std::vector<Case> cases = {
        {{program, "tel:123?dialAction=videoCall"}, {"open 123 videoCall"}, 0},
        {{program, "SIP:alice%40x?foo=1"}, {"open alice@x "}, 0},
        {{program, "sip:x?_cmd=vqcommand://balance-update"}, {"url balance-update"}, 0},
        {{program, "sip:x?_cmd=tel:77"}, {"open 77 "}, 0},
        // Each round removes one "_cmd=", and the rounds end.
        {{program, "sip:x?_cmd=" + QString("_cmd_cmd=").repeated(20) + "=tel:5"}, {}, 0},
        {{program, "vqcommand:show-tab?tab=x"}, {"url show-tab"}, 0},
        {{program, "app://open-settings"}, {"url open-settings"}, 0},
        {{program, "vqc://provider.example/p?x=1"}, {"provisioning vqc://provider.example/p?x=1"}, 0},
        {{program, "https://example.com/"}, {}, 0},
        {{program}, {}, 1},
        {{program, "-foo"}, {}, 0},
        {{program, "tel:1", "tel:2"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        heard.clear();
        activator.raised = 0;
        // Called directly on this thread, so the signals have reached heard by the time it returns
        // and no loop has to run.
        source->processCommandLine(c.arguments);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(activator.raised, c.raised);
    }
}

TEST_F(ExternalCommandSourceTest, TheForceQuitEndsTheEventLoop)
{
    // Runs once exec() has started its loop. A quit requested before that would have no effect.
    QTimer::singleShot(0, [this] {
        source->processCommandLine({QStringLiteral("softphone"), QStringLiteral("-forceQUIT")});
    });
    // Ends the loop after five seconds if the option didn't, so that a failure shows as 7 against
    // 0 and not as a test that hangs.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(ExternalCommandSourceTest, TheForwardedCommandLineArrivesWhole)
{
    // Named strings, because argv needs writable characters that live through the call.
    std::string first = "softphone", second = "sip:123";
    char* argv[] = {first.data(), second.data()};
    forwardCommandLine(2, argv);
    // received() has to come before the check of heard: it runs the main loop in which the message
    // is unpacked and the signal sent.
    EXPECT_NE(received().find("[1]: sip:123"), std::string::npos);
    EXPECT_EQ(heard, std::vector<std::string>{"open 123 "});
}

TEST_F(ExternalCommandSourceTest, AMessageQueuedForAGoneSourceIsDropped)
{
    // The listener queues the message for the main loop; the source goes before the loop runs it.
    EXPECT_TRUE(send(path, sealed(Bytes(1, '\0') + le32(1) + argument("softphone"))));
    // No loop has run since the send, so the message is still waiting when its source is
    // destroyed.
    source.reset();
    EXPECT_EQ(ExternalCommandSource::instance(), nullptr);
    struct stat info = {};
    EXPECT_NE(::lstat(path.c_str(), &info), 0);
    // Running the loop now must neither reach the destroyed source nor log anything in its name.
    EXPECT_TRUE(received(std::chrono::milliseconds(300)).empty());
    // A new source takes the channel up again.
    source.emplace();
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
}

TEST(ExternalCommandSourceLabels, OnlyTheListedIdentifiersHaveALabel)
{
    EXPECT_EQ(dialActionLabel(Softphone::DialAction::Id{qor::stable_string::intern("VoiceCall")}), QString());
    // Comparing with QString() accepts an empty text as well as a null one.
    EXPECT_EQ(dialActionLabel(Softphone::DialAction::Id{qor::stable_string::intern("shareImage")}), QString());
}
} // namespace
