#include "Linux/DisplayConnection.h"

#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace
{
bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && value[0] != 0;
}

struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
    QString text;
};

// The guard's state; only one guard is held at a time, on the main thread.
struct StartState
{
    const char* failureLine = nullptr;
    int exitCode = 0;
    QtMessageHandler previous = nullptr;
    QList<HeldMessage> held;
};

StartState& state()
{
    static StartState current;
    return current;
}

void startHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    StartState& current = state();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", current.failureLine);
        std::fflush(stdout);
        std::fflush(stderr);
        // No abort and no core: the process ends as a program that found no display.
        std::_Exit(current.exitCode);
    }
    current.held.append({type, context.category, context.file, context.function, context.line, text});
}
} // namespace

bool hasNamedDisplay()
{
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

bool hasDisplayOrPlatform()
{
    return hasNamedDisplay() || isSet("QT_QPA_PLATFORM");
}

QtStartGuard::QtStartGuard(const char* failureLine, int exitCode)
{
    StartState& current = state();
    current.failureLine = failureLine;
    current.exitCode = exitCode;
    current.previous = qInstallMessageHandler(startHandler);
}

QtStartGuard::~QtStartGuard()
{
    StartState& current = state();
    qInstallMessageHandler(current.previous);
    const QList<HeldMessage> held = std::exchange(current.held, {});
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file.constData(), message.line, message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}
