#include "Account/Account_Factory.h"

#include "Account/Account_Validators.h"

namespace Softphone::Account
{
namespace
{
void appendReversed(Mergeable::ValidatorList& out, Mergeable::ValidatorList&& pairs)
{
    while (!pairs.empty()) {
        out.push_back(std::move(pairs.back()));
        pairs.pop_back();
    }
}
} // namespace

qor::array_const_ref<char> templateFileName(Type type) noexcept
{
    switch (type) {
    case Type::sip:
        return "accountDefaults.xml";
    case Type::xmpp:
        return "xmppAccountDefaults.xml";
    case Type::gsm:
        return "gsmAccountDefaults.xml";
    default:
        return {};
    }
}

Xml Template::readDefaults(const Mergeable::Source& source) const
{
    Xml out(type);
    for (const qor::xml::tree& prop : tree.children) {
        qor::xml::tree& value =
            out.children.add(prop.attributes.get("name").value, prop.attributes.get("default").value);
        value.attributes["priority"].assign(source.priority);
        value.attributes["source"] = source.name;
    }
    Xml tagged;
    Mergeable::assignTagged(tagged, out, Mergeable::Source::byDefault());
    return tagged;
}

Mergeable::ValidatorList Template::readValidators() const
{
    Mergeable::ValidatorList out;
    for (const qor::xml::tree& prop : tree.children)
        for (const qor::xml::tree& element : prop.children)
            if (element.name.view() == "validator")
                if (qor::shared_ptr<Mergeable::Validator::Base> validator = Validator::create(element))
                    out.push_back({qor::string(prop.attributes.get("name").value), std::move(validator)});
    return out;
}

Factory::PerType& Factory::of(Type type)
{
    const qor::array_const_ref<char> key = typeKey(type);
    return mTypes[std::string(key.data(), size_t(key.size()))];
}

Template Factory::loadTemplate(Type type)
{
    qor::string text;
    readTemplate(templateFileName(type), text);
    Template out;
    out.type = type;
    if (!out.tree.parse(text))
        out.tree = qor::xml::tree();
    return out;
}

const Xml& Factory::getDefaults(Type type)
{
    PerType& entry = of(type);
    if (!entry.cachedDefaults) {
        qor::auto_ptr<Xml> defaults(new Xml(type));
        const Mergeable::Filter::AllAllowed all;
        Mergeable::mergeChildren(*defaults, templateDefaults(type), all);
        Mergeable::mergeChildren(*defaults, customDefaults(type), all);
        entry.cachedDefaults = std::move(defaults);
    }
    return *entry.cachedDefaults;
}

const Mergeable::Filter::Base& Factory::getFilter(Type type)
{
    static const Mergeable::Filter::AllAllowed allAllowed;
    const PerType& entry = of(type);
    if (entry.filter)
        return *entry.filter;
    return allAllowed;
}

const Mergeable::ValidatorList& Factory::getValidators(Type type)
{
    if (!of(type).cachedValidators)
        buildValidators(type);
    return *of(type).cachedValidators;
}

void Factory::buildValidators(Type type)
{
    qor::auto_ptr<Mergeable::ValidatorList> list(new Mergeable::ValidatorList);
    appendReversed(*list, templateValidators(type));
    appendReversed(*list, customValidators(type));
    of(type).cachedValidators = std::move(list);
}

void Factory::setCustomization(Type type, const Xml& defaults, Mergeable::ValidatorList&& validators,
                               const Mergeable::Filter::Base& filter)
{
    PerType& entry = of(type);
    entry.customDefaults = qor::auto_ptr<Xml>(new Xml(defaults));
    entry.filter = filter.clone();
    entry.customValidators = std::move(validators);
    entry.cachedDefaults.reset();
    entry.cachedValidators.reset();
}

Xml Factory::templateDefaults(Type type)
{
    return loadTemplate(type).readDefaults(Mergeable::Source::byDefault());
}

Mergeable::ValidatorList Factory::templateValidators(Type type)
{
    return loadTemplate(type).readValidators();
}

const Xml& Factory::customDefaults(Type type)
{
    PerType& entry = of(type);
    if (!entry.customDefaults)
        entry.customDefaults = qor::auto_ptr<Xml>(new Xml(type));
    return *entry.customDefaults;
}

Mergeable::ValidatorList Factory::customValidators(Type type)
{
    return of(type).customValidators;
}
} // namespace Softphone::Account
