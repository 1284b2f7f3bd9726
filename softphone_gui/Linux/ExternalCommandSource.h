// The way external commands reach the running instance: the command message, the hand-over from a later instance,
// and the source that turns a received command line into the screens' signals.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these, and they come before Qt's, whose
// keyword macros would rewrite them.
#ifndef Q_MOC_RUN
#include "Linux/CommandListener.h"
#include "Softphone/Softphone_DialAction.h"
#include "core/qor_array.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread.h"
#endif

#include "MainWindow/MainApplicationScreenActivator.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>
#include <vector>

// The source of external commands: the first one made while none is registered listens on the single-instance socket
// and is `instance()` until it is destroyed. Made, used and destroyed on the main thread; the application main owns
// it and makes it after the application object, before the screens that connect to its signals.
class ExternalCommandSource : public QObject
{
    Q_OBJECT

public:
    ExternalCommandSource();
    ~ExternalCommandSource() override;
    ExternalCommandSource(const ExternalCommandSource&) = delete;
    ExternalCommandSource& operator=(const ExternalCommandSource&) = delete;

    static ExternalCommandSource* instance();

    // Checks and unpacks a command message and acts on its command line; a message that fails is logged and ignored.
    void processExternalCommand(qor::array_const_ref<unsigned char> message);
    // Acts on a command line: a link, the force quit, the program alone (the main window to the front), else nothing.
    void processCommandLine(const QStringList& arguments);
    // A call link opens its number, a provisioning link and a command link go to their signals; other links nothing.
    void processCommandUrl(const QUrl& link);

signals:
    void commandOpen(QString number, Softphone::DialAction::Id dialAction);
    void commandProvisioning(QUrl provisioningUrl);
    void commandURL(QString command);

private:
    int mQuitEvent = -1;
    std::string mSocketPath;
    qor::thread::thread_handle mListener;
    qor::shared_ptr<CommandListener::Target> mSelf;
};

// The command message of the arguments: the SHA-1 of the rest, the id 0, the count and each argument behind its
// length with its terminating zero byte (little-endian fields).
qor::array<unsigned char> commandMessage(const std::vector<std::string>& arguments);
// What a command message's check found.
enum class CommandMessageCheck
{
    accepted,
    integrity,
    messageId,
    unpack
};
// Checks a command message and unpacks its arguments, byte for byte; bytes after the last argument are ignored, and
// a message longer than the listener's bound fails to unpack.
CommandMessageCheck readCommandMessage(qor::array_const_ref<unsigned char> message,
                                       std::vector<std::string>& arguments);
// Hands the whole command line to the running instance's listener and waits up to 5 s for it to be queued; nothing
// more happens when no instance listens.
void forwardCommandLine(int argc, char** argv);
// The translated label of a dial action; empty for the identifiers without one.
QString dialActionLabel(const Softphone::DialAction::Id& dialAction);
