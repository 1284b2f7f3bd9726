// The small name tables: permission names, incoming-calls mode texts, request body kinds and the dialog-info names,
// each at its edges (the last code, the first code past it, letter case and the empty text).
#include "Registrator/Registrator_DialogInfo.h"
#include "Softphone/Softphone_IncomingCallsMode.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "WebService/WebService_Request.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Copies exactly size() characters into a string that owns them, so the name needs no terminating
// zero and EXPECT_EQ compares and prints characters instead of addresses.
std::string text(qor::array_const_ref<char> name)
{
    return std::string(name.data(), size_t(name.size()));
}

// The casts make codes that have no name, above the range and, for two enums, below it with -1.
// Each function has its own answer for these: "<invalid>" for permissions, "off" for the mode,
// "!!!" for the BLF state and update type, "unknown" for the dialog state and direction.
TEST(ValueNames, CodesNameTheirValues)
{
    using Softphone::IncomingCallsMode;
    using Softphone::PermissionType;
    using namespace Registrator;
    // Every name is looked up while this table is built, before the first comparison, so the
    // characters a name refers to must outlive the call that returned it.
    const struct
    {
        qor::array_const_ref<char> name;
        const char* expected;
    } cases[] = {
        {Softphone::permissionTypeName(PermissionType::unknown), "Unknown"},
        {Softphone::permissionTypeName(PermissionType::screenSharing), "Screen Sharing"},
        {Softphone::permissionTypeName(PermissionType::defaultCallApp), "Default Call App"},
        {Softphone::permissionTypeName(PermissionType::bluetooth), "Bluetooth"},
        {Softphone::permissionTypeName(PermissionType(9)), "<invalid>"},
        {Softphone::permissionTypeName(PermissionType(-1)), "<invalid>"},
        {IncomingCallsMode::toString(IncomingCallsMode::automatic), "auto"},
        {IncomingCallsMode::toString(IncomingCallsMode::keepAwake), "keepAwake"},
        {IncomingCallsMode::toString(IncomingCallsMode::localPush), "localPush"},
        {IncomingCallsMode::toString(IncomingCallsMode(5)), "off"},
        {blfStateName(BlfState::WaitingForFirstStatusUpdate), "Waiting for First Status Update"},
        {blfStateName(BlfState::Error), "Error"},
        {blfStateName(BlfState(7)), "!!!"},
        {updateTypeName(DialogInfoUpdateType::Partial), "Partial"},
        {updateTypeName(DialogInfoUpdateType(4)), "!!!"},
        {dialogStateName(DialogState::Terminated), "terminated"},
        {dialogStateName(DialogState(7)), "unknown"},
        {dialogStateName(DialogState(-1)), "unknown"},
        {directionName(DialogDirection::Recipient), "recipient"},
        {directionName(DialogDirection(3)), "unknown"},
    };
    // EXPECT_EQ does not stop the test, so one wrong name still lets the remaining rows be
    // checked.
    for (const auto& c : cases)
        EXPECT_EQ(text(c.name), c.expected);
}

// Neither reader reports an unknown text separately: it comes back as off or None, the same value
// for the empty text as for a misspelt one.
TEST(ValueNames, TextsReadAsTheirCodes)
{
    using Softphone::IncomingCallsMode;
    using Softphone::WebService::Encoding;
    const struct
    {
        const char* text;
        IncomingCallsMode mode;
    } modes[] = {
        {"auto", IncomingCallsMode::automatic},
        {"push", IncomingCallsMode::push},
        {"keepAwake", IncomingCallsMode::keepAwake},
        {"localPush", IncomingCallsMode::localPush},
        // Exact texts only.
        {"KeepAwake", IncomingCallsMode::off},
        {"Push", IncomingCallsMode::off},
        {"", IncomingCallsMode::off},
        {"auto ", IncomingCallsMode::off},
    };
    // Comparing as int32_t makes a mismatch print as two numbers; the streamed text tells which
    // row failed.
    for (const auto& c : modes)
        EXPECT_EQ(int32_t(IncomingCallsMode::fromString(c.text)), int32_t(c.mode)) << c.text;

    // Unlike the modes, kinds match in any letter case, but still as a whole: "APPLICATION/JSON"
    // is Json, while "application/json; charset=utf-8" is None because the parameter is not cut
    // off.
    const struct
    {
        const char* text;
        Encoding kind;
    } kinds[] = {
        {"application/x-www-form-urlencoded", Encoding::Url},
        {"Application/XML", Encoding::Xml},
        {"APPLICATION/JSON", Encoding::Json},
        {"application/json; charset=utf-8", Encoding::None},
        {"text/plain", Encoding::None},
        {"", Encoding::None},
    };
    for (const auto& c : kinds)
        EXPECT_EQ(Softphone::WebService::postDataKind(c.text), c.kind) << c.text;
}
} // namespace
