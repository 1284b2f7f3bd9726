#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"

#include <utility>

namespace NumberRewriting
{
PersistentRewriter::PersistentRewriter(qor::filesystem2::path rulePath, qor::filesystem2::path defaultsPath)
    : mStore(std::move(rulePath), qor::stable_string::intern("rewriting")), mDefaultsPath(std::move(defaultsPath))
{
}

void PersistentRewriter::reload()
{
    if (!mStore.load()) {
        qor::xml::tree defaults;
        // A damaged rule file stays on disk until the next persist.
        mStore.replaceContent(defaults.load_file(mDefaultsPath) ? std::move(defaults)
                                                                : qor::xml::tree(mStore.getTree()));
    }
    load(mStore.getTree());
}

bool PersistentRewriter::persist()
{
    save(mStore.getTree());
    return mStore.save();
}
} // namespace NumberRewriting
