// Keys of the local stores bound to this machine and build, and the master key that older settings were written under.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "crypto/qor_memory_protector.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace Softphone
{
// The purpose labels of the stores' keys: fixed, and different from each other.
inline constexpr char settingsKeyLabel[] = "settings store";
inline constexpr char exceptionsKeyLabel[] = "tls exception store";
inline constexpr char zrtpCacheKeyLabel[] = "zrtp cache";

// Fills the buffer with the key for the label: P_SHA256 of TLS 1.2 over the machine identity's 16 bytes XORed with the
// application identifier, the label and an empty seed. Never stored; any thread. Without an identifier, the build's
// (`Platform::applicationId`).
qor::array_ref<unsigned char> deriveMachineKey(qor::array_ref<unsigned char> buffer, qor::array_const_ref<char> label,
                                               qor::array_const_ref<char> applicationId);
qor::array_ref<unsigned char> deriveMachineKey(qor::array_ref<unsigned char> buffer, qor::array_const_ref<char> label);
// The same function over the master key, which the first call of the process loads or makes. Main thread.
qor::array_ref<unsigned char> deriveMasterKey(qor::array_ref<unsigned char> buffer, qor::array_const_ref<char> label);

// Where the wrapping key of the master-key files is kept: the session's Secret Service, or a test's fake. Main thread.
class WrappingKeyKeeper
{
public:
    enum class Found
    {
        found,
        absent,
        // No keeper answers, or it cannot be used (locked): the files then hold the bytes as they are.
        unavailable,
    };

    static constexpr int32_t keySize = 32;

    virtual ~WrappingKeyKeeper() = default;
    virtual Found find(qor::array<unsigned char>& key) = 0;
    virtual bool store(qor::array_const_ref<unsigned char> key) = 0;
};

// The keeper of this session's Secret Service, its item named by the application identifier.
WrappingKeyKeeper& secretServiceKeeper();
// Tests put a fake in place; null restores the Secret Service.
void overrideKeeper(WrappingKeyKeeper* keeper);

// The data protection of the key files: AES-256-GCM under the kept wrapping key, made and kept on first use; where no
// keeper answers, the bytes as they are. Unprotecting fails without the kept key or on a bad tag.
bool protectData(qor::array_const_ref<unsigned char> plain, qor::array<unsigned char>& out);
bool unprotectData(qor::array_const_ref<unsigned char> data, qor::array<unsigned char>& out);

struct KeyFileResult
{
    enum value : int32_t
    {
        loaded = 1,
        unreadable = 2,
        noFile = 4,
        refused = 5,
        wrongContent = 6,
    };
};
inline constexpr int32_t masterKeySize = 48;

// "masterKey" format: the protected bytes in Base64, CR LF after every 80 characters; white space around is ignored.
KeyFileResult::value readProtectedKeyFile(const qor::filesystem2::path& file, qor::protected_bytes& key);
bool writeProtectedKeyFile(const qor::filesystem2::path& file, const qor::protected_bytes& key);
// "masterKey" in the data folder, made through "masterKey.temp" when missing. A file that cannot be read gives the
// alert and a key for this process only, and stays as it is.
void loadMasterKey(qor::protected_bytes& key);
// Where the master key's alert goes: the engine context's `showAlert`, which it sets; also an Error incident.
void setAlert(qor::callback<void(qor::array_const_ref<char>, qor::array_const_ref<char>)> alert);
} // namespace Softphone
