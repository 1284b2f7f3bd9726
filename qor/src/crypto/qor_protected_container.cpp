/*
 * Builds a sealed container at the end of a caller's byte array: a readable header, the salts, the
 * encrypted padded data and the tag. The write functions check the parameters and then hand over
 * to append_container, which lays out the whole record and encrypts the body in place. A null
 * password_parameters pointer selects the direct key path; otherwise Argon2 supplies the key. The
 * data salt doubles as the GCM initialisation vector, so it has to be drawn before seal runs.
 * Refused parameters come back as false, failures during the work as exceptions.
 */
#include "crypto/qor_protected_container.h"

#include "core/qor_exception.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_argon2.h"
#include "crypto/qor_random_fortuna.h"

#include <charconv>
#include <cstring>

namespace qor::protected_container
{
namespace
{
constexpr int32_t key_size = 16;
constexpr int32_t tag_size = 16;
constexpr int32_t minimum_data_salt = 12;
constexpr int32_t minimum_password_salt = 8;

void append_text(array<unsigned char>& out, array_const_ref<char> text)
{
    out.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// "Key: value\n".
void append_line(array<unsigned char>& out, array_const_ref<char> key, array_const_ref<char> value)
{
    append_text(out, key);
    append_text(out, ": ");
    append_text(out, value);
    append_text(out, "\n");
}

void append_line(array<unsigned char>& out, array_const_ref<char> key, int32_t value)
{
    // The longest int32_t, -2147483648, takes 11 characters, so to_chars cannot run out of room
    // and its error code needs no check. It writes no terminator, hence the explicit length.
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    append_line(out, key, array_const_ref<char>(digits, int32_t(end.ptr - digits)));
}

// The padded length: the smallest multiple of 256 above length + 1; 0 when it would not fit.
int32_t padded_length(int32_t length) noexcept
{
    // Counting in 64 bits keeps length + 1 from overflowing. A length of 254 gives 255 / 256 * 256
    // + 256 = 256, while 255 gives 512, because the data needs room for at least one prefix byte
    // and the final count byte.
    const int64_t padded = (int64_t(length) + 1) / 256 * 256 + 256;
    return padded > 0x7FFFFFFF ? 0 : int32_t(padded);
}

// AES-128-GCM over the data in place, no additional data; the tag goes into its 16 bytes. The
// cipher state is wiped when it goes.
void seal(const unsigned char (&key)[key_size], array_const_ref<unsigned char> iv, array_ref<unsigned char> data,
          array_ref<unsigned char> tag)
{
    block_cipher_mode_of_operation::aead::gcm_optimized1<aes_optimized2> gcm;
    gcm.set_key(key);
    gcm.encrypt(iv, data, tag, nullptr, 0);
}

// Appends header, salts, the padded data encrypted under the key (or the key Argon2 derives from
// the password) and the tag. On an exception the appended bytes are wiped and cut off.
void append_container(array<unsigned char>& out, array_const_ref<unsigned char> data,
                      array_const_ref<unsigned char> key_or_password, int32_t data_salt_size,
                      const password_parameters* password)
{
    const int32_t start = out.size();
    const int32_t padded = padded_length(data.size());
    const int32_t password_salt_size = password ? password->password_salt_size : 0;
    // The header is well below 1 KiB.
    const int64_t total = int64_t(start) + 1024 + password_salt_size + data_salt_size + padded + tag_size;
    // Checked before the first byte is appended, so this throw needs no clean-up: the output is
    // still as the caller passed it.
    if (padded == 0 || total > 0x7FFFFFFF)
        throw_general_exception("Integer overflow", QOR_LOCATION);
    unsigned char key[key_size];
    try {
        append_line(out, "Version", 1);
        if (password) {
            append_line(out, "Pbkdf", password->pbkdf_name());
            append_line(out, "DegreeOfParallelism", password->degree_of_parallelism);
            append_line(out, "MemorySizeInKBytes", password->memory_size);
            append_line(out, "IterationCount", password->iteration_count);
            append_line(out, "PasswordSaltSizeInBytes", password_salt_size);
        }
        append_line(out, "Cipher", "AES_128_GCM");
        append_line(out, "DataSaltSizeInBytes", data_salt_size);
        append_line(out, "AuthTagSizeInBytes", tag_size);
        append_text(out, "\n");

        const int32_t salts_at = out.size();
        // The prefix takes 1 to 256 bytes, so that prefix, data and count byte fill the padded
        // length exactly: 254 bytes of data give 1 + 254 + 1 = 256, and 255 give 256 + 255 + 1 =
        // 512.
        const int32_t prefix = 256 - (data.size() + 1) % 256;
        out.resize(salts_at + password_salt_size + data_salt_size + padded + tag_size);
        // The pointers are taken after the last growth of the array, since a resize may move its
        // storage.
        unsigned char* salts = out.data() + salts_at;
        unsigned char* body = salts + password_salt_size + data_salt_size;
        // Salts and the random prefix lie side by side: one draw.
        random::fortuna::fill(array_ref<unsigned char>(salts, password_salt_size + data_salt_size + prefix));
        if (!data.empty())
            std::memcpy(body + prefix, data.data(), size_t(data.size()));
        // The last byte records how many prefix bytes precede the data; a prefix of 256 does not
        // fit a byte and is stored as 0.
        body[padded - 1] = static_cast<unsigned char>(prefix % 256);

        if (password) {
            key_derivation_function::argon2 derivation(password->degree_of_parallelism, password->memory_size,
                                                       password->iteration_count, password->type);
            derivation.derive(key, key_or_password, array_const_ref<unsigned char>(salts, password_salt_size), {}, {});
        } else {
            // write_with_key has already checked that the key is exactly key_size bytes, which
            // this copy depends on.
            std::memcpy(key, key_or_password.data(), key_size);
        }
        seal(key, array_const_ref<unsigned char>(salts + password_salt_size, data_salt_size),
             array_ref<unsigned char>(body, padded), array_ref<unsigned char>(body + padded, tag_size));
    } catch (...) {
        hidden::wipe(key, sizeof key);
        hidden::wipe(out.data() + start, size_t(out.size() - start));
        out.resize(start);
        throw;
    }
    hidden::wipe(key, sizeof key);
}
} // namespace

array_const_ref<char> password_parameters::pbkdf_name() const noexcept
{
    return type == key_derivation_function::argon2::type_argon2d   ? "Argon2d"
           : type == key_derivation_function::argon2::type_argon2i ? "Argon2i"
                                                                   : "";
}

bool write_with_key(array<unsigned char>& output, array_const_ref<unsigned char> data,
                    array_const_ref<unsigned char> key, int32_t data_salt_size)
{
    if (data_salt_size < minimum_data_salt || key.size() != key_size)
        return false;
    append_container(output, data, key, data_salt_size, nullptr);
    return true;
}

bool write_with_password(array<unsigned char>& output, array_const_ref<unsigned char> data,
                         array_const_ref<unsigned char> password, const password_parameters& form)
{
    const int32_t p = form.degree_of_parallelism;
    // Dividing the memory instead of multiplying p avoids overflow with huge lane counts: for p =
    // 4, a memory size of 31 gives 3 and is refused, 32 gives 4 and passes. pbkdf_name is empty
    // for an unknown type, so it doubles as the type check.
    if (form.pbkdf_name().empty() || p < 1 || form.memory_size / 8 < p || form.iteration_count < 1 ||
        form.password_salt_size < minimum_password_salt || form.data_salt_size < minimum_data_salt)
        return false;
    append_container(output, data, password, form.data_salt_size, &form);
    return true;
}

bool write(array<unsigned char>& output, array_const_ref<unsigned char> data,
           array_const_ref<unsigned char> key_or_password, const parameters& form)
{
    if (const key_parameters* key = std::get_if<key_parameters>(&form))
        return write_with_key(output, data, key_or_password, key->data_salt_size);
    return write_with_password(output, data, key_or_password, std::get<password_parameters>(form));
}
} // namespace qor::protected_container
