// The protected data container: a text header naming the parameters, random salts, and the AES-128-GCM
// ciphertext of the data padded to a multiple of 256 bytes, with its tag.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"

#include <cstdint>
#include <variant>

namespace qor::protected_container
{
// Sealed with a 16-byte key that the caller holds.
struct key_parameters
{
    int32_t data_salt_size = 12;
};

// Sealed with a key derived from a password by Argon2.
struct password_parameters
{
    int32_t type = 0;
    int32_t degree_of_parallelism = 1;
    int32_t memory_size = 8;
    int32_t iteration_count = 1;
    int32_t password_salt_size = 16;
    int32_t data_salt_size = 12;

    // "Argon2d" for type 0, "Argon2i" for type 1, empty otherwise.
    array_const_ref<char> pbkdf_name() const noexcept;
};

using parameters = std::variant<key_parameters, password_parameters>;

// Appends a container to the output. False, with the output unchanged, when the parameters or the
// key are refused; an exception leaves the output as it was too.
bool write(array<unsigned char>& output, array_const_ref<unsigned char> data,
           array_const_ref<unsigned char> key_or_password, const parameters& form);
// Refuses a key that is not 16 bytes or a data salt below 12.
bool write_with_key(array<unsigned char>& output, array_const_ref<unsigned char> data,
                    array_const_ref<unsigned char> key, int32_t data_salt_size);
// Refuses an unknown type, lanes below 1, memory below 8 per lane, no passes, a password salt below
// 8 or a data salt below 12.
bool write_with_password(array<unsigned char>& output, array_const_ref<unsigned char> data,
                         array_const_ref<unsigned char> password, const password_parameters& form);
} // namespace qor::protected_container
