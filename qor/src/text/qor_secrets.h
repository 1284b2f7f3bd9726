// The one rule for what a log never shows: the names, values and elements that hold secrets.
#pragma once

#include "core/qor_array_ref.h"

namespace qor::xml
{
class tree;
}

namespace qor::secrets
{
// A name that calls its value a secret, ASCII case ignored: one holding "password", "passwd", "paswd", "pswrd",
// "pword", "passphrase", "pwd", "secret", "token", "hash", "certificate" or "authorization" (the Authorization
// headers of every kind) anywhere; one holding "pass", "key", "signature" or "credential" as a word of its own, bounded
// by the name's ends, a byte other than a letter, or a lower-case letter followed by an upper-case one ("ProxyPass",
// "api_key", "KeyFile", "Signature-Other"; not "passport", "keyboard" or "monkey"); or one that is "pin", "code",
// "sig", "auth", "session" or "apikey" as a whole.
bool is_secret_name(array_const_ref<char> name) noexcept;

// A value holding a PEM block of a private key: "-----BEGIN " and a label ending in "PRIVATE KEY", then "-----".
bool holds_private_key(array_const_ref<char> value) noexcept;

// A field whose value a log masks: a secret name, or a value holding a private key.
inline bool is_secret(array_const_ref<char> name, array_const_ref<char> value) noexcept
{
    return is_secret_name(name) || holds_private_key(value);
}

// An element whose text a log masks: one marked secure="1", or a secret field by its name and text.
bool is_secret_element(const xml::tree& element) noexcept;
} // namespace qor::secrets
