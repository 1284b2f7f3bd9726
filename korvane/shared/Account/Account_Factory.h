// New accounts of each type: their defaults, validators and merge filter from the template and the customisation.
#pragma once

#include "Account/Account_Xml.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Validator.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

#include <map>
#include <string>

namespace Softphone::Account
{
// "accountDefaults.xml", "xmppAccountDefaults.xml", "gsmAccountDefaults.xml"; empty for other types.
qor::array_const_ref<char> templateFileName(Type type) noexcept;

// A template document: a root whose children carry "name", "default" and "validator" children. A value, which the
// factory keeps one of per account type.
struct Template
{
    qor::xml::tree tree;
    Type type = Type::sip;

    // One value per child, in order, tagged with the source; a key listed twice gives two values.
    Xml readDefaults(const Mergeable::Source& source) const;
    Mergeable::ValidatorList readValidators() const;
};

// The defaults, validators and merge filter of new accounts of each type, read from the templates once and customised
// by provisioning. Runs on the engine's loop thread; the engine context owns the one it makes.
class Factory
{
public:
    virtual ~Factory() = default;

    // References stay valid until the customisation of their type changes.
    virtual const Xml& getDefaults(Type type);
    // The type's filter, or one that allows everything.
    virtual const Mergeable::Filter::Base& getFilter(Type type);
    virtual const Mergeable::ValidatorList& getValidators(Type type);
    // For SIP accounts the engine's own rules first, then the template's pairs in reverse order, then the
    // customisation's in reverse order.
    virtual void buildValidators(Type type);
    // Drops the type's cached defaults and validators; the validator list is taken over.
    virtual void setCustomization(Type type, const Xml& defaults, Mergeable::ValidatorList&& validators,
                                  const Mergeable::Filter::Base& filter);
    virtual Xml templateDefaults(Type type);
    virtual Mergeable::ValidatorList templateValidators(Type type);
    virtual const Xml& customDefaults(Type type);
    virtual Mergeable::ValidatorList customValidators(Type type);
    // The template file's text; false when there is none.
    virtual bool readTemplate(qor::array_const_ref<char> fileName, qor::string& text) = 0;

    // Read anew on every call; text that does not parse is an empty template.
    Template loadTemplate(Type type);

private:
    struct PerType
    {
        qor::auto_ptr<Xml> customDefaults;
        qor::auto_ptr<Mergeable::Filter::Base> filter;
        Mergeable::ValidatorList customValidators;
        qor::auto_ptr<Xml> cachedDefaults;
        qor::auto_ptr<Mergeable::ValidatorList> cachedValidators;
    };
    // Types that share a type key share their entry.
    PerType& of(Type type);

    std::map<std::string, PerType> mTypes;
};
} // namespace Softphone::Account
