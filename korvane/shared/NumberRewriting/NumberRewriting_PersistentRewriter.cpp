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
    // A damaged rule file that a persist may replace is copied first; one that could not be read is not
    // written over at all until a reload reads it.
    if (mStore.hasParseFailed())
        mStore.keepAside();
    qor::xml::tree defaults;
    mStore.replaceContent(defaults.load_file(mDefaultsPath) ? std::move(defaults) : qor::xml::tree(mStore.getTree()));
    load(mStore.getTree());
    return false;
}

bool PersistentRewriter::persist()
{
    save(mStore.getTree());
    return mStore.save();
}
} // namespace NumberRewriting
