// The diagnostic lines of the messaging transports, written only while the account asks for them.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Softphone::Messaging
{
// A transport's logger: its name in every line and the account's switch. A value, part of its transport, used on the
// engine's loop thread.
struct TransportLog
{
    // "MessagingTransport <name>: <text>" as a Debug incident, the text through the formatter without arguments
    // ("%%{" becomes "%{"); nothing while disabled.
    void log(qor::array_const_ref<char> text) const;
    // The same with the format's placeholder filled with the argument.
    void log(qor::array_const_ref<char> format, qor::array_const_ref<char> argument) const;
    // The same whether or not the switch is on, for the lines every account's log shows.
    void logAlways(qor::array_const_ref<char> format, qor::array_const_ref<char> argument) const;

    qor::string name;
    bool enabled = false;
};
} // namespace Softphone::Messaging
