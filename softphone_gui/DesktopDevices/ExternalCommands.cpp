#include "DesktopDevices/ExternalCommands.h"

namespace
{
// "/" or "-" followed by the name, letter case ignored.
bool isSwitch(const QString& argument, QLatin1StringView name)
{
    return argument.size() == name.size() + 1 && (argument.startsWith(u'/') || argument.startsWith(u'-')) &&
           QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0;
}
} // namespace

bool isForceQuitCommand(const QStringList& arguments)
{
    for (const QString& argument : arguments)
        if (isSwitch(argument, QLatin1StringView("ForceQuit")))
            return true;
    return false;
}

bool isLinkCommandLine(const QStringList& arguments)
{
    return arguments.size() == 2 &&
           (arguments[1].isEmpty() || !(arguments[1].startsWith(u'/') || arguments[1].startsWith(u'-')));
}

ExternalCommands::CommandSubmitProblemReport::CommandSubmitProblemReport(const QStringList& arguments)
    : m_holds(arguments.size() >= 2 && isSwitch(arguments[1], QLatin1StringView("SubmitProblemReport")))
{
}

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return arguments;
}
