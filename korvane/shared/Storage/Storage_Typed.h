// The engine's XML file store: one document in one file, read whole, written atomically, optionally encrypted.
#pragma once

#include "core/qor_array.h"
#include "core/qor_fixed_string.h"
#include "core/qor_noncopyable.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

namespace Storage
{
template <typename T>
class Typed;

// One XML document in one file, read whole and written atomically. Runs on the engine's loop thread; its user owns it,
// such as the settings document and the dial plans.
template <>
class Typed<qor::xml::tree> : qor::noncopyable
{
public:
    Typed(qor::filesystem2::path filePath, qor::stable_string rootName);
    virtual ~Typed();

    // Runs after a load: `existed` tells whether a document was read or a new one started.
    virtual void onLoaded(bool existed);
    // Only a missing file (no such name, or a part of the path that is not a folder) starts a new document. A
    // file that is there but cannot be read, or that was read but does not parse, leaves the store unloaded and
    // answers false; `save` then does not write over it (see `isDamaged`).
    virtual bool load();
    // The encoded document written through a temporary file that then replaces the document file; false without
    // writing while the file on disk is damaged.
    virtual bool save();
    // What `save` writes: the compact text, encrypted.
    virtual qor::array<unsigned char> encodeDocument();
    virtual void removeFile();
    virtual void encrypt(qor::array<unsigned char>& buffer);
    virtual void decrypt(qor::array<unsigned char>& buffer);

    // The tree becomes the document; the store counts as loaded and a file that did not parse may be written
    // over. A file that could not be read stays protected until a load reads it.
    void replaceContent(qor::xml::tree&& tree) noexcept;
    // Copies the document file to "<file>.corrupt-<unix time>"; false when no copy was made.
    bool keepAside() const;
    // Whether the file holds what `save` would write now: a saved document read back.
    bool fileHoldsDocument();

    const qor::filesystem2::path& getPath() const noexcept { return mPath; }
    qor::xml::tree& getTree() noexcept { return mTree; }
    const qor::xml::tree& getTree() const noexcept { return mTree; }
    bool isLoaded() const noexcept { return mLoaded; }
    bool isNewDocument() const noexcept { return mNewDocument; }
    bool hasParseFailed() const noexcept { return mParseFailed; }
    // The last load found a file that it could not read: not missing, but unreadable, a folder, too large.
    bool hasReadFailed() const noexcept { return mReadFailed; }
    // A file is there that no load has read as a document; `save` leaves it alone.
    bool isDamaged() const noexcept { return mParseFailed || mReadFailed; }
    // For reports: the file's path and why the last load could not use it; empty after a good load. Never
    // holds the file's content.
    const qor::string& loadFailure() const noexcept { return mLoadFailure; }

protected:
    // The native form of the document path with a suffix.
    qor::string nativePath(qor::array_const_ref<char> suffix = {}) const;
    // Sets the flag of the failed step and the report text; answers false.
    bool failLoad(bool& flag, qor::array_const_ref<char> reason);

    qor::filesystem2::path mPath;
    qor::xml::tree mTree;
    bool mLoaded = false;
    bool mNewDocument = false;
    bool mParseFailed = false;
    bool mReadFailed = false;
    qor::string mLoadFailure;
};

namespace Aes
{
template <typename T>
class Typed;

// The encrypted form: filled with spaces to whole 16-byte blocks and AES-128 encrypted block by block; a tail shorter
// than a block is left as it is when decrypting. Owned like the plain store.
template <>
class Typed<qor::xml::tree> : public Storage::Typed<qor::xml::tree>
{
public:
    using Storage::Typed<qor::xml::tree>::Typed;

    void encrypt(qor::array<unsigned char>& buffer) override;
    void decrypt(qor::array<unsigned char>& buffer) override;
    virtual qor::fixed_bytes<16> getEncryptionKey() const = 0;
};
} // namespace Aes
} // namespace Storage
