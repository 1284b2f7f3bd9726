// The provisioned dial actions, each with its label, condition and number rewriter.
#pragma once

#include "Storage/Storage_Typed.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace NumberRewriting
{
class Rewriter;
}

namespace Softphone::DialAction
{
// Made by the engine context's createDialActionStorage and owned by it; used on the main thread. This one holds no
// provisioned action.
class Storage
{
public:
    // A provisioned dial action as the call options show it.
    struct Entry
    {
        qor::string id;
        qor::string displayName;
        // Empty when it has none.
        qor::string condition;
    };

    virtual ~Storage() = default;

    // Takes one provisioned definition, tagged with its merge source; false when it keeps none of it (this one keeps
    // none).
    virtual bool apply(const qor::xml::tree&) { return false; }

    // In storage order.
    virtual qor::array<Entry> entries() const { return {}; }
    // Whether a rule of some action's number rewriter chooses the dial action.
    virtual bool isNamedByRewritingRules(qor::array_const_ref<char>) const { return false; }
    // The number-rewriting rules of the provisioned action of that id; null when there is none.
    virtual const NumberRewriting::Rewriter* rewriter(qor::array_const_ref<char>) const { return nullptr; }
};

// The "priority" attribute as a whole signed decimal, else that of the source "default" (0).
int32_t priority(const qor::xml::tree& element) noexcept;
// The rules of the element's first "rewriting" child; none without one.
qor::auto_ptr<NumberRewriting::Rewriter> makeRewriter(const qor::xml::tree& element);
// The localized text of the element's "displayName".
qor::stable_string displayName(const qor::xml::tree& element);

// The provider's dial actions: "dialActions.xml" of the data folder read once at the start (its items count as
// "legacy"), provisioned "dialAction" elements merged by id and source priority in memory. Made by the engine
// context's createDialActionStorage and owned by it; main thread.
class ProvisionedStorage final : public Storage, public ::Storage::Typed<qor::xml::tree>
{
public:
    explicit ProvisionedStorage(const qor::filesystem2::path& dataFolder);
    ~ProvisionedStorage() override;

    // Adds, merges or removes the dial action of the element's id; false when it is ignored: another element name,
    // a lower priority than the stored one's, a removal of an unknown id or another "action" on a known one.
    bool apply(const qor::xml::tree& element) override;
    qor::array<Entry> entries() const override;
    bool isNamedByRewritingRules(qor::array_const_ref<char> action) const override;
    const NumberRewriting::Rewriter* rewriter(qor::array_const_ref<char> id) const override;

    // Fills the items from the document's "items", untagged ones as "legacy".
    void onLoaded(bool existed) override;
    // Writes every item into the document, then the file.
    bool save() override;
    const qor::xml::tree* find(qor::array_const_ref<char> id) const noexcept;
    int32_t indexOf(qor::array_const_ref<char> id) const noexcept;
    const qor::xml::tree& itemAt(int32_t index) const noexcept { return mItems[index]; }
    int32_t count() const noexcept { return mItems.size(); }

private:
    // The document's "items", made when missing.
    qor::xml::tree& itemsElement();
    // The rewriters follow the items, index by index.
    void remakeRewriters();

    qor::xml::trees mItems;
    qor::array<qor::auto_ptr<NumberRewriting::Rewriter>> mRewriters;
};
} // namespace Softphone::DialAction
