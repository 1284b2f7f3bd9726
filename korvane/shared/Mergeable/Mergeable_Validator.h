// Checks of settings values, made from "validator" elements, and the loop that runs a list of them over a tree.
#pragma once

#include "Softphone/Softphone_Localizable.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace Softphone::Mergeable
{
namespace Validator
{
// Why a validation refused a tree: the key and the check. A value, filled for the caller.
struct Failure
{
    qor::string validator;
    qor::string reason;
    // The refused entry; written by validate, not by the validators.
    qor::string key;
    Localizable::Value message;
};

// A check of settings values, made from a "validator" element. Runs on the engine's loop thread; a validator list owns
// its checks, and the account factory keeps a list per type.
class Base
{
public:
    explicit Base(qor::array_const_ref<char> typeName) : mTypeName(typeName) {}
    virtual ~Base() = default;
    virtual qor::auto_ptr<Base> clone() const = 0;
    // On false the failure's validator, reason and message are filled.
    virtual bool validate(const qor::xml::tree& node, const qor::xml::tree& whole, Failure& failure) const = 0;

    qor::array_const_ref<char> typeName() const noexcept { return mTypeName; }

protected:
    bool refuse(Failure& failure, qor::array_const_ref<char> reason, const Localizable::Value& message) const;

private:
    qor::array_const_ref<char> mTypeName;
};

// The message of the element's children named `key`, else the built-in text to translate.
Localizable::Value readMessage(const qor::xml::tree& element, qor::array_const_ref<char> key,
                               qor::array_const_ref<char> builtIn);

// Empty for a "type" that names none of the generic kinds (exact, case-sensitive).
qor::shared_ptr<Base> create(const qor::xml::tree& element);
} // namespace Validator

// A check and the key it applies to; a validator list holds them in order.
struct KeyValidator
{
    qor::string key;
    qor::shared_ptr<Validator::Base> validator;
};
using ValidatorList = qor::array<KeyValidator>;

// Runs the list in order over the tree's first child of each key; the first refusal writes its key and ends it.
bool validate(const qor::xml::tree& tree, const ValidatorList& validators, Validator::Failure& failure);
} // namespace Softphone::Mergeable
