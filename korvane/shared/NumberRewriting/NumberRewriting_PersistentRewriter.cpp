/*
 * Ties the rules in memory to the XML tree of the store: a reload fills the rules from the tree,
 * and a persist writes them into the tree before the tree goes to disk.
 */
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"

#include <utility>

namespace NumberRewriting
{
PersistentRewriter::PersistentRewriter(qor::filesystem2::path rulePath, qor::filesystem2::path defaultsPath)
    : mStore(std::move(rulePath), qor::stable_string::intern("rewriting")), mDefaultsPath(std::move(defaultsPath))
{
}

bool PersistentRewriter::reload()
{
    if (mStore.load()) {
        load(mStore.getTree());
        return true;
    }
    // The file that could not be used stays until a persist puts it aside.
    qor::xml::tree defaults;
    // If the defaults cannot be loaded either, the store's present tree is put back as its
    // content, and the rules are read from that.
    mStore.replaceContent(defaults.load_file(mDefaultsPath) ? std::move(defaults) : qor::xml::tree(mStore.getTree()));
    load(mStore.getTree());
    return false;
}

bool PersistentRewriter::replaceRules(const qor::xml::tree& element)
{
    load(element);
    return persist();
}

const qor::xml::tree& PersistentRewriter::savedDocument()
{
    save(mStore.getTree());
    return mStore.getTree();
}

bool PersistentRewriter::persist()
{
    savedDocument();
    return mStore.save();
}
} // namespace NumberRewriting
