// Fuzzes the DNS message parser and the record extraction of every type: what parses keeps its records
// inside the message, the question check agrees with the parse, and every extraction ends without a fault.
#include "qor_fuzz_support.h"

#include "net/qor_net_dns.h"

#include <cstdint>

namespace
{
namespace dns = qor::network::dns;

// The first byte picks the type whose extraction is run; the rest is the datagram.
constexpr dns::record_type types[] = {dns::record_types::a, dns::record_types::aaaa, dns::record_types::mx,
                                      dns::record_types::srv, dns::record_types::naptr};

// A name read to text writes back as the same labels only when it has labels, none holds a dot and no pointer
// is used.
bool question_name_is_plain(qor::array_const_ref<unsigned char> bytes)
{
    for (int32_t at = 12; at < bytes.size();) {
        const int32_t length = bytes[at];
        if (length == 0)
            return at > 12;
        if (length > 63 || at + 1 + length > bytes.size())
            return false;
        for (int32_t i = at + 1; i <= at + length; ++i)
            if (bytes[i] == '.')
                return false;
        at += 1 + length;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return -1;
    const qor::array_const_ref<unsigned char> bytes(data + 1, int32_t(size - 1));
    const qor::auto_ptr<dns::message> parsed = dns::message::parse(bytes);
    if (parsed) {
        QOR_FUZZ_CHECK(parsed->raw.size() == bytes.size());
        for (const qor::array<dns::resource_record>* section :
             {&parsed->answers, &parsed->authorities, &parsed->additionals})
            for (const dns::resource_record& rr : *section) {
                QOR_FUZZ_CHECK(rr.ttl <= 604'800);
                QOR_FUZZ_CHECK(rr.data_offset >= 12 && rr.data_offset + rr.data.size() <= bytes.size());
            }
    }

    dns::client client{qor::auto_ptr<dns::client::transport>{}};
    const dns::record_type type = types[data[0] % 5];
    qor::string name("fuzz.test");
    if (parsed && !parsed->questions.empty())
        name = parsed->questions[0].name;
    qor::auto_ptr<dns::client::transaction> t = client.create_transaction(name, type);
    if (t->outcome == dns::result::success) {
        QOR_FUZZ_CHECK(dns::same_question(t->request_message, t->request_message));
        if (parsed && parsed->questions.size() == 1 && parsed->questions[0].type == type &&
            parsed->questions[0].record_class == 1 && question_name_is_plain(bytes))
            QOR_FUZZ_CHECK(dns::same_question(t->request_message, bytes));
        client.extract_records(*t, dns::message::parse(bytes));
    }
    return 0;
}
