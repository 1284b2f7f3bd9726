// The anchor of the encrypted XML stores' rows: libxml2 reading and writing the document, OpenSSL's EVP AES-128-ECB
// without padding deciphering and enciphering it, space-filled to whole blocks as the store's files are.
#pragma once

#include "core/qor_fixed_string.h"

#include <libxml/parser.h>
#include <openssl/evp.h>

#include <vector>

namespace Storage::bench
{
class XmlAes
{
public:
    explicit XmlAes(const qor::fixed_bytes<16>& key) : mKey(key), mContext(EVP_CIPHER_CTX_new()) {}
    XmlAes(const XmlAes&) = delete;
    XmlAes& operator=(const XmlAes&) = delete;
    ~XmlAes() { EVP_CIPHER_CTX_free(mContext); }

    // The file's bytes deciphered and parsed; the caller frees the document.
    xmlDocPtr read(const unsigned char* bytes, int size)
    {
        mPlain.resize(size_t(size) + 16);
        int written = 0;
        EVP_DecryptInit_ex(mContext, EVP_aes_128_ecb(), nullptr, mKey.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(mContext, 0);
        EVP_DecryptUpdate(mContext, mPlain.data(), &written, bytes, size);
        return xmlReadMemory(reinterpret_cast<const char*>(mPlain.data()), written, nullptr, nullptr, XML_PARSE_NONET);
    }

    // The document written, filled with spaces and enciphered: the bytes of the store's file.
    const std::vector<unsigned char>& write(xmlDocPtr document)
    {
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemory(document, &text, &size);
        mPlain.assign(text, text + size);
        xmlFree(text);
        mPlain.resize((mPlain.size() + 15) / 16 * 16, ' ');
        mEncrypted.resize(mPlain.size() + 16);
        int written = 0;
        EVP_EncryptInit_ex(mContext, EVP_aes_128_ecb(), nullptr, mKey.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(mContext, 0);
        EVP_EncryptUpdate(mContext, mEncrypted.data(), &written, mPlain.data(), int(mPlain.size()));
        mEncrypted.resize(size_t(written));
        return mEncrypted;
    }

private:
    qor::fixed_bytes<16> mKey;
    EVP_CIPHER_CTX* mContext;
    std::vector<unsigned char> mPlain;
    std::vector<unsigned char> mEncrypted;
};
} // namespace Storage::bench
