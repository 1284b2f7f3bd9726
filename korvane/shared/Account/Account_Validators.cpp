#include "Account/Account_Validators.h"

#include "net/qor_net_address.h"

namespace Softphone::Account::Validator
{
namespace
{
using Mergeable::Validator::Failure;
using Text = qor::array_const_ref<char>;

// The type name is also the failure's validator; one message each.
class Simple : public Mergeable::Validator::Base
{
public:
    Simple(Text type, Text reason, const qor::xml::tree& element, Text builtIn)
        : Base(type), mReason(reason), mMessage(Mergeable::Validator::readMessage(element, "message", builtIn))
    {
    }

protected:
    bool fail(Failure& failure) const { return refuse(failure, mReason, mMessage); }

private:
    Text mReason;
    Localizable::Value mMessage;
};

class Port final : public Simple
{
public:
    explicit Port(const qor::xml::tree& e)
        : Simple("port", "invalidPort", e, "Invalid port."),
          mAllowEmpty(e.attributes.get("allowEmpty").value.view() == "1")
    {
    }
    qor::auto_ptr<Mergeable::Validator::Base> clone() const override
    {
        return qor::auto_ptr<Mergeable::Validator::Base>(new Port(*this));
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        uint16_t port = 0;
        return (mAllowEmpty && node.text.empty()) || qor::network::parse_port(node.text, port) || fail(failure);
    }

private:
    bool mAllowEmpty;
};

class BindPort final : public Simple
{
public:
    explicit BindPort(const qor::xml::tree& e) : Simple("bindport", "invalidBindPort", e, "Invalid bind port.") {}
    qor::auto_ptr<Mergeable::Validator::Base> clone() const override
    {
        return qor::auto_ptr<Mergeable::Validator::Base>(new BindPort(*this));
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        uint16_t port = 0;
        if (node.text.empty() || (qor::network::parse_uint16(node.text, port) && (port == 0 || port > 1024)))
            return true;
        return fail(failure);
    }
};

class RtpRange final : public Simple
{
public:
    explicit RtpRange(const qor::xml::tree& e) : Simple("rtpRange", "wrongRtpRange", e, "Wrong RTP range.") {}
    qor::auto_ptr<Mergeable::Validator::Base> clone() const override
    {
        return qor::auto_ptr<Mergeable::Validator::Base>(new RtpRange(*this));
    }
    bool validate(const qor::xml::tree&, const qor::xml::tree& whole, Failure& failure) const override
    {
        const int32_t start = portOf(whole, "rtpPortRangeStart");
        const int32_t end = portOf(whole, "rtpPortRangeEnd");
        return (start < end && end - start > 1) || fail(failure);
    }

private:
    static int32_t portOf(const qor::xml::tree& whole, Text key)
    {
        uint16_t port = 0;
        return qor::network::parse_uint16(whole.children.get(key).text, port) ? port : 0;
    }
};

class PortNotAllowed final : public Simple
{
public:
    explicit PortNotAllowed(const qor::xml::tree& e) : Simple("portNotAllowed", "wrongValue", e, "Port not allowed.") {}
    qor::auto_ptr<Mergeable::Validator::Base> clone() const override
    {
        return qor::auto_ptr<Mergeable::Validator::Base>(new PortNotAllowed(*this));
    }
    bool validate(const qor::xml::tree& node, const qor::xml::tree&, Failure& failure) const override
    {
        for (char c : node.text.view())
            if (c == ':')
                return fail(failure);
        return true;
    }
};
} // namespace

qor::shared_ptr<Mergeable::Validator::Base> create(const qor::xml::tree& element)
{
    using Pointer = qor::shared_ptr<Mergeable::Validator::Base>;
    const Text type = element.attributes.get("type").value;
    if (type == "port")
        return Pointer(new Port(element));
    if (type == "bindport")
        return Pointer(new BindPort(element));
    if (type == "rtpRange")
        return Pointer(new RtpRange(element));
    if (type == "portNotAllowed")
        return Pointer(new PortNotAllowed(element));
    return Mergeable::Validator::create(element);
}
} // namespace Softphone::Account::Validator
