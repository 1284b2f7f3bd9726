// The provider-directory host answered from a list of proxy addresses instead of DNS.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_dns.h"

namespace Softphone::Provisioning
{
// Answers the A lookups of the provider-directory host with up to three addresses drawn from the proxy list; every
// other lookup is left to the communicator's next source. Main thread; shared by its maker and the communicator's
// preprocessor slot, and it lives as long as either holds it.
class DnsPreprocessor : public qor::network::dns::preprocessor
{
public:
    // Draws from the calling thread's shared generator.
    explicit DnsPreprocessor(qor::array_const_ref<char> proxies);
    // Draws from the caller's generator, which outlives it.
    DnsPreprocessor(qor::array_const_ref<char> proxies, qor::random::uniform::generator& draws);
    ~DnsPreprocessor() override;

    // The entries of the list ("," between them, each trimmed; "host" or "host:port"), empty ones kept. Only an
    // IPv4 host (brackets removed) is ever answered, and the port is ignored.
    void setProxies(qor::array_const_ref<char> text);
    const qor::array<qor::string>& proxies() const noexcept { return mProxies; }

    // The provider-directory host (letter case ignored): the IPv4 addresses among up to three entries drawn at
    // random; none when no entry is usable or for any other host.
    qor::auto_ptr<qor::array<qor::network::dns::a::record>> query_a(qor::array_const_ref<char> name) override;

private:
    qor::array<qor::string> mProxies;
    qor::auto_ptr<qor::random::uniform::generator_ref> mShared;
    qor::random::uniform::generator& mDraws;
};
} // namespace Softphone::Provisioning
