#include "Storage/Storage_Typed.h"

#include "Storage/Storage_Base.h"
#include "core/qor_format.h"
#include "crypto/qor_aes.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_keep_aside.h"
#include "files/qor_filesystem2_platform.h"

#include <utility>

namespace Storage
{
namespace
{
constexpr int32_t aesBlock = 16;

qor::aes_optimized2 cipherFor(const qor::fixed_bytes<16>& key, bool encrypting)
{
    qor::aes_optimized2 cipher;
    if (encrypting)
        cipher.set_encryption_key(key.view());
    else
        cipher.set_decryption_key(key.view());
    return cipher;
}
} // namespace

Typed<qor::xml::tree>::Typed(qor::filesystem2::path filePath, qor::stable_string rootName)
    : mPath(std::move(filePath)), mTree(std::move(rootName))
{
}

Typed<qor::xml::tree>::~Typed() = default;

void Typed<qor::xml::tree>::onLoaded(bool) {}

bool Typed<qor::xml::tree>::load()
{
    mParseFailed = false;
    mReadFailed = false;
    qor::array<unsigned char> bytes;
    qor::error_code failure;
    if (!qor::file::read_all(nativePath(), bytes, failure)) {
        // Any other failure may hide the user's document, which this process cannot reach now.
        if (!qor::filesystem2::is_not_found(failure)) {
            qor::string reason;
            failure.format(reason);
            return failLoad(mReadFailed, reason);
        }
        mLoaded = true;
        mNewDocument = true;
        mKeepAsideDue = false;
        mLoadFailure.clear();
        onLoaded(false);
        return true;
    }
    decode(bytes);
    qor::xml::tree parsed;
    if (!parsed.parse(qor::array_const_ref<char>(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return failLoad(mParseFailed, "the file is not a document of this store");
    mTree = std::move(parsed);
    mLoaded = true;
    mNewDocument = false;
    mKeepAsideDue = false;
    mLoadFailure.clear();
    onLoaded(true);
    return true;
}

bool Typed<qor::xml::tree>::failLoad(bool& flag, qor::array_const_ref<char> reason)
{
    flag = true;
    mKeepAsideDue = true;
    mLoadFailure = qor::formatted("%{}: %{}", nativePath(), reason);
    return false;
}

bool Typed<qor::xml::tree>::save()
{
    if (mKeepAsideDue && !keepAside(KeepAside::move))
        return false;
    return qor::filesystem2::file::save_atomically(nativePath(), encodeDocument());
}

bool Typed<qor::xml::tree>::remove()
{
    return removeFile(nativePath());
}

void Typed<qor::xml::tree>::encode(qor::array<unsigned char>&) {}

void Typed<qor::xml::tree>::decode(qor::array<unsigned char>&) {}

qor::array<unsigned char> Typed<qor::xml::tree>::encodeDocument()
{
    const qor::string text = mTree.to_string(true);
    qor::array<unsigned char> bytes(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    encode(bytes);
    return bytes;
}

void Typed<qor::xml::tree>::replaceContent(qor::xml::tree&& tree) noexcept
{
    mTree = std::move(tree);
    mLoaded = true;
    mParseFailed = false;
}

bool Typed<qor::xml::tree>::keepAside(KeepAside how)
{
    if (!qor::filesystem2::keep_aside(mPath, how == KeepAside::move ? qor::filesystem2::keep_aside_mode::move
                                                                    : qor::filesystem2::keep_aside_mode::copy))
        return false;
    mKeepAsideDue = false;
    return true;
}

bool Typed<qor::xml::tree>::fileHoldsDocument()
{
    qor::array<unsigned char> bytes;
    if (!qor::file::read_all(nativePath(), bytes))
        return false;
    const qor::array<unsigned char> expected = encodeDocument();
    return qor::array_const_ref<unsigned char>(bytes) == qor::array_const_ref<unsigned char>(expected);
}

qor::string Typed<qor::xml::tree>::nativePath(qor::array_const_ref<char> suffix) const
{
    qor::string out = mPath.to_native();
    out.append(suffix);
    return out;
}

namespace Aes
{
void Typed<qor::xml::tree>::encode(qor::array<unsigned char>& buffer)
{
    const int32_t padded = (buffer.size() + aesBlock - 1) / aesBlock * aesBlock;
    while (buffer.size() < padded)
        buffer.push_back(' ');
    // The key's copy is wiped as the statement ends, the schedule as the cipher goes.
    const qor::aes_optimized2 cipher = cipherFor(key(), true);
    for (int32_t at = 0; at < padded; at += aesBlock)
        cipher.encrypt_block_in_place(qor::array_ref<unsigned char>(buffer.data() + at, aesBlock));
}

void Typed<qor::xml::tree>::decode(qor::array<unsigned char>& buffer)
{
    const qor::aes_optimized2 cipher = cipherFor(key(), false);
    for (int32_t at = 0; at + aesBlock <= buffer.size(); at += aesBlock)
        cipher.decrypt_block_in_place(qor::array_ref<unsigned char>(buffer.data() + at, aesBlock));
}
} // namespace Aes
} // namespace Storage
