/*
 * Builds checks for settings values from XML elements and runs them over a tree. create chooses a
 * class by the element's "type", and its constructor reads limits, lists and messages once, so
 * that validation no longer needs the element. A failing check reports through Base::refuse, which
 * fills in the Failure and returns false. The tree-wide validate looks up each key's entry, hands
 * the whole tree along for checks that compare two entries, and adds the key to the first failure.
 */
#include "Mergeable/Mergeable_Validator.h"

#include "core/qor_integer_text.h"
#include "core/qor_str_utils.h"
#include "net/qor_net_address.h"

#include <cctype>

namespace Softphone::Mergeable
{
namespace Validator
{
namespace
{
using Text = qor::array_const_ref<char>;

// Only the exact text "1" switches a flag on; an absent attribute or "true" leaves it off.
bool flagOn(const qor::xml::tree& element, Text name)
{
    return element.attributes.get(name).value.view() == "1";
}

// The value counts only while on is set, which keeps a limit of 0 distinct from no limit.
struct Bound
{
    bool on = false;
    int32_t value = 0;
};

// A limit that is absent or does not read as a number stays off and is not enforced. The index is
// checked first because a missing name gives the size of the list, which is no valid position.
Bound readBound(const qor::xml::tree& element, Text name)
{
    Bound bound;
    const int32_t index = element.attributes.find_index(name);
    if (index < element.attributes.size())
        bound.on = qor::xml::try_get_value(element.attributes.at(index), bound.value);
    return bound;
}

bool equalsCase(Text a, Text b, bool ignoreCase)
{
    return ignoreCase ? Text::equals_nocase(a, b) : a == b;
}

bool endsWith(Text text, Text suffix, bool ignoreCase)
{
    // The size test comes first, since a longer suffix would make the start of the slice negative.
    return text.size() >= suffix.size() && equalsCase(text.slice(text.size() - suffix.size()), suffix, ignoreCase);
}

// An empty needle is found in every text, the empty one included; itemMatches relies on this for
// the item "**".
bool contains(Text text, Text needle, bool ignoreCase)
{
    for (int32_t i = 0; i + needle.size() <= text.size(); ++i)
        if (equalsCase(text.slice(i, needle.size()), needle, ignoreCase))
            return true;
    return false;
}

// "*x*" anywhere, "*x" an ending, "x*" a beginning, else equality; an empty item matches nothing.
bool itemMatches(Text item, Text value, bool ignoreCase)
{
    if (item.empty())
        return false;
    const bool leading = item[0] == '*';
    // Two characters are required so that a lone "*" is not counted as both ends. It is then an
    // ending with nothing after the star and matches every value. For "*ab*", of size 4, the slice
    // below takes 2 characters from position 1, "ab".
    const bool trailing = item.size() >= 2 && item[item.size() - 1] == '*';
    if (leading && trailing)
        return contains(value, item.slice(1, item.size() - 2), ignoreCase);
    if (leading)
        return endsWith(value, item.slice(1), ignoreCase);
    // For "ab*" the first 2 characters are compared, after the size test has made sure that the
    // value has them. A star inside an item is an ordinary character.
    if (trailing)
        return value.size() >= item.size() - 1 &&
               equalsCase(value.slice(0, item.size() - 1), item.slice(0, item.size() - 1), ignoreCase);
    return equalsCase(item, value, ignoreCase);
}

bool listMatches(const qor::array<qor::string>& items, Text value, bool ignoreCase)
{
    for (const qor::string& item : items)
        if (itemMatches(item, value, ignoreCase))
            return true;
    return false;
}

// Gives each kind its clone through its own copy constructor. The cast holds only if a class
// passes itself as Kind, and a new kind must keep its members copyable.
template <typename Kind>
class Cloneable : public Base
{
public:
    using Base::Base;
    qor::auto_ptr<Base> clone() const override
    {
        return qor::auto_ptr<Base>(new Kind(static_cast<const Kind&>(*this)));
    }
};

class Required final : public Cloneable<Required>
{
public:
    explicit Required(const qor::xml::tree& e)
        : Cloneable("required"),
          mAllowWhitespace(e.attributes.get("allowWhitespace").value.view() != "0"),
          mMessage(readMessage(e, "message", "Value is required."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        const Text value = node.text;
        // By default a value of blanks passes; trimming matters only when whitespace is
        // disallowed.
        if (value.empty() || (!mAllowWhitespace && value.trim().empty()))
            return refuse(failure, "valueMissing", mMessage);
        return true;
    }

private:
    // On unless the attribute is exactly "0", the reverse of the flags read by flagOn.
    bool mAllowWhitespace;
    Localizable::Value mMessage;
};

class Numeric final : public Cloneable<Numeric>
{
public:
    explicit Numeric(const qor::xml::tree& e)
        : Cloneable("numeric"),
          mMin(readBound(e, "min")),
          mMax(readBound(e, "max")),
          mMessage(readMessage(e, "message", "Entered value is not a number.")),
          mTooLow(readMessage(e, "message1", "Value is too low.")),
          mTooHigh(readMessage(e, "message2", "Value is too high."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        // An empty value is accepted here; a setting that must be filled in needs a "required"
        // check as well.
        if (node.text.empty())
            return true;
        int32_t number = 0;
        // Negative numbers are refused as not a number, before the limits are looked at. Both
        // limits are inclusive: with min 10 and max 20, 10 and 20 pass, 9 is too low and 21 too
        // high.
        if (!qor::parse_int32(number, node.text) || number < 0)
            return refuse(failure, "notANumber", mMessage);
        if (mMin.on && number < mMin.value)
            return refuse(failure, "tooLow", mTooLow);
        if (mMax.on && number > mMax.value)
            return refuse(failure, "tooHigh", mTooHigh);
        return true;
    }

private:
    Bound mMin;
    Bound mMax;
    Localizable::Value mMessage;
    Localizable::Value mTooLow;
    Localizable::Value mTooHigh;
};

class Host final : public Cloneable<Host>
{
public:
    explicit Host(const qor::xml::tree& e) : Cloneable("host"), mMessage(readMessage(e, "message", "Wrong host.")) {}
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        // Empty text is accepted before parsing; any other text must give an address that is not
        // unspecified.
        if (node.text.empty() || !qor::network::address::parse(node.text).unspecified())
            return true;
        return refuse(failure, "wrongHost", mMessage);
    }

private:
    Localizable::Value mMessage;
};

class Email final : public Cloneable<Email>
{
public:
    explicit Email(const qor::xml::tree& e)
        : Cloneable("email"), mMessage(readMessage(e, "message", "Invalid format of email."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        const Text value = node.text;
        int32_t at = -1;
        int32_t dot = -1;
        // One pass keeps the first "@" and the last dot.
        for (int32_t i = 0; i < value.size(); ++i) {
            if (value[i] == '@' && at < 0)
                at = i;
            if (value[i] == '.')
                dot = i;
        }
        const bool good = at > 0 && value.size() - at - 1 >= 3 && dot >= 0 && dot != at + 1 && dot < value.size() - 2;
        return good || refuse(failure, "wrongEmail", mMessage);
    }

private:
    Localizable::Value mMessage;
};

class EndsWith final : public Cloneable<EndsWith>
{
public:
    explicit EndsWith(const qor::xml::tree& e)
        : Cloneable("endsWith"),
          mText(e.attributes.get("text").value),
          mIgnoreCase(flagOn(e, "ignoreCase")),
          mAllowEmpty(flagOn(e, "allowEmpty")),
          mMessage(readMessage(e, "message", "Wrong ending."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        // Without allowEmpty an empty value passes only if the configured ending is empty too.
        if ((mAllowEmpty && node.text.empty()) || endsWith(node.text, mText, mIgnoreCase))
            return true;
        return refuse(failure, "wrongValue", mMessage);
    }

private:
    qor::stable_string mText;
    bool mIgnoreCase;
    bool mAllowEmpty;
    Localizable::Value mMessage;
};

class OneOf final : public Cloneable<OneOf>
{
public:
    explicit OneOf(const qor::xml::tree& e)
        : Cloneable("oneOf"),
          mList(qor::split(e.attributes.get("list").value, ",", -1, true)),
          mIgnoreCase(flagOn(e, "ignoreCase")),
          mAllowEmpty(flagOn(e, "allowEmpty")),
          mMessage(readMessage(e, "message", "Should be one of the listed values."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        // The flag admits an empty value whatever the list says; without it, a wildcard item such
        // as "*" can still admit one.
        if ((mAllowEmpty && node.text.empty()) || listMatches(mList, node.text, mIgnoreCase))
            return true;
        return refuse(failure, "wrongValue", mMessage);
    }

private:
    qor::array<qor::string> mList;
    bool mIgnoreCase;
    bool mAllowEmpty;
    Localizable::Value mMessage;
};

class SameAsOther final : public Cloneable<SameAsOther>
{
public:
    explicit SameAsOther(const qor::xml::tree& e)
        : Cloneable("sameAs"),
          mOther(e.attributes.get("prop").value),
          mMessage(readMessage(e, "message", "Should be same as other."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree& whole, Failure& failure) const override
    {
        // A missing other entry reads as empty text, so then only an empty value passes.
        return node.text == whole.children.get(mOther).text || refuse(failure, "wrongValue", mMessage);
    }

private:
    qor::stable_string mOther;
    Localizable::Value mMessage;
};

class Length final : public Cloneable<Length>
{
public:
    explicit Length(const qor::xml::tree& e)
        : Cloneable("length"),
          mMin(readBound(e, "min")),
          mMax(readBound(e, "max")),
          mTooLow(readMessage(e, "tooLowMessage", "Length of value too low.")),
          mTooHigh(readMessage(e, "tooHighMessage", "Length of value too high."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        // Sizes count char units, so a letter that takes two bytes in UTF-8 counts as 2. Empty
        // text is not exempt, unlike in Numeric: a min of 1 refuses it.
        if (mMin.on && node.text.size() < mMin.value)
            return refuse(failure, "tooLow", mTooLow);
        if (mMax.on && node.text.size() > mMax.value)
            return refuse(failure, "tooHigh", mTooHigh);
        return true;
    }

private:
    Bound mMin;
    Bound mMax;
    Localizable::Value mTooLow;
    Localizable::Value mTooHigh;
};

class HostOneOf final : public Cloneable<HostOneOf>
{
public:
    explicit HostOneOf(const qor::xml::tree& e)
        : Cloneable("hostOneOf"),
          mList(qor::split(e.attributes.get("list").value, ",", -1, true)),
          mAllowEmpty(flagOn(e, "allowEmpty")),
          mMessage(readMessage(e, "message", "Host should be one of the listed values."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        if (mAllowEmpty && node.text.empty())
            return true;
        const qor::network::address address = qor::network::address::parse(node.text);
        // The list sees the parsed host, not the raw text, and case is ignored. A text that gives
        // no address is refused first, so even the item "*" cannot admit it.
        if (!address.unspecified() && listMatches(mList, address.host, true))
            return true;
        return refuse(failure, "wrongValue", mMessage);
    }

private:
    qor::array<qor::string> mList;
    bool mAllowEmpty;
    Localizable::Value mMessage;
};

class HostEndsWith final : public Cloneable<HostEndsWith>
{
public:
    explicit HostEndsWith(const qor::xml::tree& e)
        : Cloneable("hostEndsWith"),
          mText(withoutPort(e.attributes.get("text").value)),
          mAllowEmpty(flagOn(e, "allowEmpty")),
          mMessage(readMessage(e, "message", "Wrong ending of host."))
    {
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        if (mAllowEmpty && node.text.empty())
            return true;
        const qor::network::address address = qor::network::address::parse(node.text);
        // An empty ending accepts every host that parses.
        if (!address.unspecified() && endsWith(address.host, mText, true))
            return true;
        return refuse(failure, "wrongValue", mMessage);
    }

private:
    // Cuts the configured ending at its last colon, because it is compared with a host alone:
    // "example.com:5060" becomes "example.com".
    static qor::string withoutPort(Text text)
    {
        for (int32_t i = text.size() - 1; i >= 0; --i)
            if (text[i] == ':')
                return qor::string(text.slice(0, i));
        return qor::string(text);
    }

    qor::string mText;
    bool mAllowEmpty;
    Localizable::Value mMessage;
};
} // namespace

// Returns false so that a check can refuse in a single return statement. The key is not known at
// this level and is left to the tree-wide validate.
bool Base::refuse(Failure& failure, qor::array_const_ref<char> reason, const Localizable::Value& message) const
{
    failure.validator = qor::string(mTypeName);
    failure.reason = qor::string(reason);
    failure.message = message;
    return false;
}

// The built-in text is the fallback for an element that brings no message of its own.
Localizable::Value readMessage(const qor::xml::tree& element, qor::array_const_ref<char> key,
                               qor::array_const_ref<char> builtIn)
{
    return Localizable::text(element, key, {qor::stable_string::intern(builtIn), true, {}});
}

qor::shared_ptr<Base> create(const qor::xml::tree& element)
{
    const Text type = element.attributes.get("type").value;
    if (type == "required")
        return qor::shared_ptr<Base>(new Required(element));
    if (type == "numeric")
        return qor::shared_ptr<Base>(new Numeric(element));
    if (type == "host")
        return qor::shared_ptr<Base>(new Host(element));
    if (type == "email")
        return qor::shared_ptr<Base>(new Email(element));
    if (type == "endsWith")
        return qor::shared_ptr<Base>(new EndsWith(element));
    if (type == "oneOf")
        return qor::shared_ptr<Base>(new OneOf(element));
    if (type == "sameAs")
        return qor::shared_ptr<Base>(new SameAsOther(element));
    if (type == "length")
        return qor::shared_ptr<Base>(new Length(element));
    if (type == "hostOneOf")
        return qor::shared_ptr<Base>(new HostOneOf(element));
    if (type == "hostEndsWith")
        return qor::shared_ptr<Base>(new HostEndsWith(element));
    // An unknown or absent type gives an empty pointer. Callers must test for it before filling a
    // ValidatorList, because validate calls through the pointers unchecked.
    return {};
}
} // namespace Validator

// List order decides which failure is reported, as the first one ends the run. A key without an
// entry is checked as an empty value, so "required" refuses it and "numeric" lets it pass. On
// success this function leaves the failure's key unset.
bool validate(const qor::xml::tree& tree, const ValidatorList& validators, Validator::Failure& failure)
{
    for (const KeyValidator& pair : validators) {
        if (!pair.validator->validate(tree.children.get(pair.key), tree, failure)) {
            failure.key = pair.key;
            return false;
        }
    }
    return true;
}
} // namespace Softphone::Mergeable
