// A dial plan kept in a rule file of the user's data folder, with a defaults file of the installation behind it.
#pragma once

#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Storage/Storage_Typed.h"
#include "files/qor_filesystem2_path.h"

namespace NumberRewriting
{
// A dial plan kept in a rule file of the user's data folder, with a defaults file of the installation behind it. Runs
// on the engine's loop thread; the engine context owns the main one.
class PersistentRewriter : public Rewriter
{
public:
    PersistentRewriter(qor::filesystem2::path rulePath, qor::filesystem2::path defaultsPath);

    // Reads the rule file; a missing one leaves no rules. One that is there but cannot be read or parsed gives
    // way to the defaults file and answers false (`loadFailure` says why); a persist then first moves it to
    // "<file>.corrupt-<unix time>".
    bool reload();
    // The rules read from the element, written into the rule file; false when the write failed, the new rules
    // staying in memory.
    bool replaceRules(const qor::xml::tree& element);
    // Writes the rules into the rule file; false when that failed, the rules in memory staying as they are.
    bool persist();

    // The user's rule file, which may not exist yet.
    const qor::filesystem2::path& rulePath() const noexcept { return mStore.getPath(); }
    bool isLoaded() const noexcept { return mStore.isLoaded(); }
    const qor::string& loadFailure() const noexcept { return mStore.loadFailure(); }
    // The stored form of the rules, a "rewriting" element.
    const qor::xml::tree& getDocument() const noexcept { return mStore.getTree(); }
    // The stored form with the rules in memory written into it first (the file stays as it is): what runs, with
    // what reading the file left out or completed.
    const qor::xml::tree& savedDocument();

private:
    Storage::Typed<qor::xml::tree> mStore;
    qor::filesystem2::path mDefaultsPath;
};
} // namespace NumberRewriting
