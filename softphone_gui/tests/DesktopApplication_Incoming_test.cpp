// The application object's first reaction to a new event: the immediate do-not-disturb switch and the test switch
// that answers chosen callers at once.
#include "DesktopApplication/DesktopApplication.h"

#include <gtest/gtest.h>

namespace
{
TEST(DesktopApplicationIncoming, OnlyOnAndOneTurnImmediateDoNotDisturbOn)
{
    for (const char* on : {"on", "ON", "On", "1"})
        EXPECT_TRUE(DesktopApplication::isImmediateDnd(QString::fromUtf8(on))) << on;
    for (const char* off : {"true", "off", "", "01", " on", "yes"})
        EXPECT_FALSE(DesktopApplication::isImmediateDnd(QString::fromUtf8(off))) << off;
}

TEST(DesktopApplicationIncoming, TheAutoAnswerSwitchNamesTheCallersAnsweredAtOnce)
{
    struct Case
    {
        QStringList arguments;
        const char* caller;
        bool answered;
    };
    const QString program = QStringLiteral("softphone");
    const std::vector<Case> cases = {
        {{program, "/autoanswer=12,34"}, "Extension 345", true},
        {{program, "/autoanswer=12,34"}, "Extension 125", true},
        {{program, "/autoanswer=12,34"}, "Extension 56", false},
        {{program, "/autoanswer=12,34"}, "Ext 34", false},
        {{program, "/autoanswer=12,34"}, "extension 34", false},
        {{program, "/autoanswer="}, "Extension 7", true},
        {{program, "/autoanswer="}, "Extension ", true},
        {{program, "/autoanswer="}, "Extension", false},
        {{program, "/autoanswer="}, "Alice", false},
        {{program}, "Extension 7", false},
        // Only the first switch counts, and the program's own name is not one.
        {{program, "/autoanswer=9", "/autoanswer=7"}, "Extension 7", false},
        {{"/autoanswer=7"}, "Extension 7", false},
        {{program, "-x", "/autoanswer=7"}, "Extension 77", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString() + " / " + c.caller);
        EXPECT_EQ(DesktopApplication::autoAnswers(c.arguments, QString::fromUtf8(c.caller)), c.answered);
    }
}
} // namespace
