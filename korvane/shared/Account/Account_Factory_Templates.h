// The account templates the program carries for SIP and GSM accounts.
#pragma once

namespace Softphone::Account
{
extern const char builtInSipTemplate[];
extern const char builtInGsmTemplate[];
} // namespace Softphone::Account
