// The JSON messages the application sends to a web page over the script bridge: one envelope and its replies.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

// Each builder answers the message's text: its keys in ascending byte order, nested levels indented by three blanks,
// with the envelope ("expectReply" false, "host" "desktop", a fresh "id", "protocolVersion" "0.10", "replyTo",
// "target" "client"). A reply's "replyTo" is the request's text "id", empty for an "id" of another kind, fresh for a
// request without one; a message that answers nothing says "null". Main thread (the builders read the settings and
// the sign-in managers).
namespace IPCMessage
{
// The envelope of a message that answers nothing, without a type.
qor::string header();
// The envelope of a reply to the request, without a type.
qor::string replyTo(const qor::json::dict& request);
// "HELLO" with "cloudId", the provisioning code.
qor::string helloReply(const qor::json::dict& request);
// "CONFIG": the devices and profile, "cloudUsername" of the first account, "locales" and the signed-in providers.
qor::string configReply(const qor::json::dict& request);
// A reply of that type and nothing else.
qor::string typedReply(const qor::json::dict& request, qor::array_const_ref<char> type);
// "OAUTH TOKEN" with "providerTokens": one per asked provider that is signed in, absent when none is.
qor::string oauthTokenReply(const qor::json::dict& request);
// "SCREENSHARE SOURCE", the envelope only.
qor::string screenShareSourceReply(const qor::json::dict& request);
// "TOKEN" with "token".
qor::string tokenReply(const qor::json::dict& request, qor::array_const_ref<char> token);
// "LEAVE ROOM", answering nothing.
qor::string leaveRoom();
// "REQUEST CONTACT" with "contacts".
qor::string requestContactReply(const qor::json::dict& request, const qor::json::array& contacts);
// The request's "numbers" each with the name of the active account's contact it matches ("contactName", else the
// number) as "contactNumber" and "contactName"; a number that is no text counts as empty.
qor::json::array contactsFor(const qor::json::dict& request);
// The text under the key into `out`; false, `out` unchanged, when the key holds no text.
bool stringValue(const qor::json::dict& message, qor::array_const_ref<char> key, qor::string& out);
// The message's text with the value of every "token" key, at any depth, replaced by a mask; the text itself when it
// is no JSON object.
qor::string maskedTokens(qor::array_const_ref<char> text);
} // namespace IPCMessage
