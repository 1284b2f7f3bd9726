// The tests that sort a command line: a force quit, a link handed over, the problem-report command.
#pragma once

#include <QStringList>

// True when any argument is "/" or "-" followed by "ForceQuit", letter case ignored.
bool isForceQuitCommand(const QStringList& arguments);
// True when there are exactly two arguments and argument 1 is empty or begins with neither "/" nor "-".
bool isLinkCommandLine(const QStringList& arguments);

namespace ExternalCommands
{
// The problem-report command built from a command line; made and read on the main thread by its maker.
class CommandSubmitProblemReport
{
public:
    explicit CommandSubmitProblemReport(const QStringList& arguments);

    // At least two arguments, and argument 1 is "/" or "-" followed by "SubmitProblemReport", letter case ignored.
    bool holds() const { return m_holds; }

private:
    bool m_holds;
};
} // namespace ExternalCommands

// The arguments of `main` as texts, each read as UTF-8.
QStringList argumentList(int argc, char** argv);
