// A communicator whose system resolver answers A and AAAA queries, and SRV queries when asked to, from the
// test's tables, always posted, and whose system name servers the test lists.
#pragma once

#include "qor_test_incidents.h"

#include "core/qor_posted_handle.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::test
{
class scripted_resolver final : public network::communicator2
{
public:
    using communicator2::communicator2;

    auto_ptr<handle> query_system_a(auto_ptr<network::dns::request> question, network::dns::a::callback done) override
    {
        return answer(a, "A ", std::move(question), std::move(done));
    }
    auto_ptr<handle> query_system_aaaa(auto_ptr<network::dns::request> question,
                                       network::dns::aaaa::callback done) override
    {
        return answer(aaaa, "AAAA ", std::move(question), std::move(done));
    }
    auto_ptr<handle> query_system_srv(auto_ptr<network::dns::request> question,
                                      network::dns::srv::callback done) override
    {
        if (!resolves_srv)
            return communicator2::query_system_srv(std::move(question), std::move(done));
        return answer(srv, "SRV ", std::move(question), std::move(done));
    }
    bool get_system_name_servers(array<network::address>& servers) override
    {
        servers.append(system_servers);
        return !system_servers.empty();
    }

    // A name missing from a table gets no answer at all; an empty list is an empty answer.
    std::map<std::string, std::vector<uint32_t>> a;
    std::map<std::string, std::vector<network::ipv6_address>> aaaa;
    std::map<std::string, std::vector<network::dns::srv::record>> srv;
    // Off: SRV queries go past the system resolver, as on a platform without them.
    bool resolves_srv = false;
    // The lifetime in milliseconds of the records of a name (with its kind, "A name"); none when missing.
    std::map<std::string, int64_t> ttl_ms;
    array<network::address> system_servers;
    // "A name", "AAAA name" or "SRV name" per query, in order.
    std::vector<std::string> asked;

private:
    static void fill(network::dns::a::record& record, uint32_t value) { record.address = value; }
    static void fill(network::dns::aaaa::record& record, const network::ipv6_address& value) { record.address = value; }
    static void fill(network::dns::srv::record& record, const network::dns::srv::record& value)
    {
        record = value;
        for (network::dns::a::record& additional : record.a_records)
            additional.received.start();
        for (network::dns::aaaa::record& additional : record.aaaa_records)
            additional.received.start();
    }

    template <typename Value, typename Record>
    auto_ptr<handle> answer(const std::map<std::string, std::vector<Value>>& table, const char* kind,
                            auto_ptr<network::dns::request> asked_for, network::dns::answer_callback<Record> done)
    {
        const std::string key = kind + qor_test::std_text(asked_for->name);
        asked.push_back(key);
        auto_ptr<array<Record>> records;
        if (const auto found = table.find(qor_test::std_text(asked_for->name)); found != table.end()) {
            records.reset(new array<Record>);
            const auto lifetime = ttl_ms.find(key);
            for (const Value& v : found->second) {
                Record& made = records->emplace_back();
                fill(made, v);
                if (lifetime != ttl_ms.end())
                    made.time_to_live = lifetime->second;
                made.received.start();
            }
        }
        return auto_ptr<handle>(
            new posted_handle(dispatcher(), make_handing_message(QOR_LOCATION, std::move(done), std::move(asked_for),
                                                                 std::move(records))));
    }
};
} // namespace qor::test
