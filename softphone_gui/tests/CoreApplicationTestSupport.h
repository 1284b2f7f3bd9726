// A Qt core application of the test's own, for the tests that turn Qt's events without widgets.
#pragma once

#include <QCoreApplication>

namespace softphone_test
{
// The application object over a program name of its own. Made and destroyed on the test's thread, before and after
// what turns its events.
class CoreApplication
{
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};

public:
    QCoreApplication application{m_argc, m_argv};
};
} // namespace softphone_test
