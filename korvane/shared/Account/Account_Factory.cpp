#include "Account/Account_Factory.h"

#include "Account/Account_Validators.h"

#include <mutex>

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

// Every cache build reads its template anew, and most read the same text again: the tree of a text already
// parsed is copied instead of parsed once more. A few texts are kept, the oldest giving way.
class ParsedTemplates
{
public:
    qor::xml::tree of(const qor::string& text)
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        for (const Entry& entry : mEntries)
            if (entry.used && qor::array_const_ref<char>(entry.text) == qor::array_const_ref<char>(text))
                return entry.tree;
        Entry& entry = mEntries[mNext];
        mNext = (mNext + 1) % capacity;
        entry.text = text;
        if (!entry.tree.parse(text))
            entry.tree = qor::xml::tree();
        entry.used = true;
        return entry.tree;
    }

private:
    static constexpr int capacity = 4;
    struct Entry
    {
        qor::string text;
        qor::xml::tree tree;
        bool used = false;
    };
    std::mutex mMutex;
    Entry mEntries[capacity];
    int mNext = 0;
};

ParsedTemplates& parsedTemplates()
{
    static ParsedTemplates templates;
    return templates;
}

// What holds for SIP accounts whatever their templates say: a generic messaging service's recipient count below 1
// would send to nobody, or read as unsigned to everybody at once.
void appendEngineRules(Mergeable::ValidatorList& out)
{
    qor::xml::tree rule;
    if (rule.parse(R"(<validator type="numeric" min="1"/>)"))
        out.push_back({qor::string("genericSmsMaxRecipientCount"), Validator::create(rule)});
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
    out.tree = parsedTemplates().of(text);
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
    if (type == Type::sip)
        appendEngineRules(*list);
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
