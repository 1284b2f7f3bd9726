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

// One document in one file. Used on its owner's thread; owned by the part whose document it keeps.
//
// A load that finds no file (no such name, or a part of the path that is not a folder) starts a new document:
// loaded and fresh. Any other load failure, a file that cannot be read or one read but not decoded and parsed,
// makes the store corrupt and leaves the document and the loaded flag as they were. The file is then still the
// user's: the next save first moves it aside to "<file>.corrupt-<unix time>", removing what earlier keep-asides
// of this store left, so that one copy stays; a save that cannot move it aside writes nothing, and one that finds it
// gone has nothing left to keep.
template <>
class Typed<qor::xml::tree> : qor::noncopyable
{
public:
    Typed(qor::filesystem2::path filePath, qor::stable_string rootName);
    virtual ~Typed();

    // Runs after a good load: `existed` tells whether a document was read or a new one started.
    virtual void onLoaded(bool existed);
    // True when the document was read or started new; false when the store became corrupt.
    virtual bool load();
    // The encoded document written through a temporary file that then replaces the document file, after a
    // corrupt file was moved aside; false when either failed, the previous file then staying as it was.
    virtual bool save();
    // Deletes the file; true when it is gone, also when there was none.
    virtual bool remove();
    virtual void encode(qor::array<unsigned char>& buffer);
    virtual void decode(qor::array<unsigned char>& buffer);
    // What `save` writes: the compact text, encoded.
    virtual qor::array<unsigned char> encodeDocument();

    // The tree becomes the document; the store counts as loaded and a file that did not parse may be written
    // over, once kept aside. A file that could not be read is still reported by `hasReadFailed`.
    void replaceContent(qor::xml::tree&& tree) noexcept;
    enum class KeepAside
    {
        move,
        // The file stays at its name too: for a store that will not write over it.
        copy,
    };
    // Puts the file at the document's name aside as "<file>.corrupt-<unix time>" and then removes the other
    // keep-asides of this store; true also when no file stands there any more, false when it stays where it is.
    bool keepAside(KeepAside how);
    // Whether the file holds what `save` would write now: a saved document read back.
    bool fileHoldsDocument();

    const qor::filesystem2::path& getPath() const noexcept { return mPath; }
    qor::xml::tree& getTree() noexcept { return mTree; }
    const qor::xml::tree& getTree() const noexcept { return mTree; }
    bool isLoaded() const noexcept { return mLoaded; }
    // Fresh: the last good load found no file.
    bool isNewDocument() const noexcept { return mNewDocument; }
    // The last load found a file that it could not read or use as a document, and no replacement has taken its
    // place yet.
    bool isCorrupt() const noexcept { return mParseFailed || mReadFailed; }
    bool hasParseFailed() const noexcept { return mParseFailed; }
    // The last load found a file that it could not read: not missing, but unreadable, a folder, too large.
    bool hasReadFailed() const noexcept { return mReadFailed; }
    // For reports: the file's path and why the last load could not use it; empty after a good load. Never
    // holds the file's content.
    const qor::string& loadFailure() const noexcept { return mLoadFailure; }

protected:
    // The native form of the document path with a suffix.
    qor::string nativePath(qor::array_const_ref<char> suffix = {}) const;

    qor::filesystem2::path mPath;
    qor::xml::tree mTree;

private:
    // Sets the flag of the failed step and the report text; answers false.
    bool failLoad(bool& flag, qor::array_const_ref<char> reason);

    bool mLoaded = false;
    bool mNewDocument = false;
    bool mParseFailed = false;
    bool mReadFailed = false;
    // The file at the document's name is one a load could not use, and it was not put aside yet.
    bool mKeepAsideDue = false;
    qor::string mLoadFailure;
};

namespace Aes
{
template <typename T>
class Typed;

// Filled with spaces to whole 16-byte blocks and AES-128 encrypted block by block (no header, length or
// checksum); a tail shorter than a block is left as it is when decoding. Owned like the plain store.
template <>
class Typed<qor::xml::tree> : public Storage::Typed<qor::xml::tree>
{
public:
    using Storage::Typed<qor::xml::tree>::Typed;

    void encode(qor::array<unsigned char>& buffer) override;
    void decode(qor::array<unsigned char>& buffer) override;
    // The store's AES key, supplied by the concrete store.
    virtual qor::fixed_bytes<16> key() const = 0;
};
} // namespace Aes
} // namespace Storage
