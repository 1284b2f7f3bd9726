#include "Provisioning/Provisioning_DnsPreprocessor.h"

#include "Provisioning/Provisioning_Hosts.h"
#include "core/qor_str_utils.h"
#include "net/qor_net_address.h"

#include <algorithm>
#include <utility>

namespace Softphone::Provisioning
{
namespace
{
constexpr int32_t maxAnswers = 3;

// The IPv4 address of an entry's host, if it is one.
bool entryAddress(qor::array_const_ref<char> entry, uint32_t& address)
{
    qor::array<qor::array_const_ref<char>> pieces;
    qor::str::split_to_refs(entry, pieces, ":", -1, true);
    qor::array_const_ref<char> host = pieces.empty() ? entry : pieces[0];
    if (host.size() >= 2 && host[0] == '[' && host[host.size() - 1] == ']')
        host = host.slice(1, host.size() - 2);
    return qor::network::ipv4_address::parse(host, address);
}
} // namespace

DnsPreprocessor::DnsPreprocessor(qor::array_const_ref<char> proxies)
    : mShared(new qor::random::uniform::generator_ref()), mDraws(mShared->get())
{
    setProxies(proxies);
}

DnsPreprocessor::DnsPreprocessor(qor::array_const_ref<char> proxies, qor::random::uniform::generator& draws)
    : mDraws(draws)
{
    setProxies(proxies);
}

DnsPreprocessor::~DnsPreprocessor() = default;

void DnsPreprocessor::setProxies(qor::array_const_ref<char> text)
{
    qor::array<qor::string> entries;
    qor::str::split_to_strings(text, entries, ",", -1, true);
    mProxies = std::move(entries);
}

qor::auto_ptr<qor::array<qor::network::dns::a::record>> DnsPreprocessor::query_a(qor::array_const_ref<char> name)
{
    if (mProxies.empty() || !qor::array_const_ref<char>::equals_nocase(name, hosts().providerDirectory))
        return {};
    qor::array<qor::string> chosen = mProxies;
    const int32_t count = std::min(maxAnswers, chosen.size());
    for (int32_t i = 0; i < count; ++i)
        std::swap(chosen[i], chosen[int32_t(mDraws.uniform(uint32_t(chosen.size() - 1)))]);
    qor::auto_ptr<qor::array<qor::network::dns::a::record>> answer(new qor::array<qor::network::dns::a::record>());
    for (int32_t i = 0; i < count; ++i) {
        uint32_t address = 0;
        if (!entryAddress(chosen[i], address))
            continue;
        qor::network::dns::a::record record;
        record.address = address;
        answer->push_back(std::move(record));
    }
    if (answer->empty())
        return {};
    return answer;
}
} // namespace Softphone::Provisioning
