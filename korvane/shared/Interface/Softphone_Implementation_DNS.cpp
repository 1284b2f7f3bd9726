// The root's DNS sub-interface: SRV lookups through the context's communicator, their answers sorted for the
// observer.
#include "Interface/Softphone_Implementation.h"

#include "net/qor_net_communicator2.h"

#include <algorithm>
#include <utility>

namespace Softphone
{
namespace
{
using SrvRecord = qor::network::dns::srv::record;

// -1, 0 or 1: by priority, weight, target (bytes, the shorter first on a common start), then port.
int order(const SrvRecord& a, const SrvRecord& b) noexcept
{
    if (a.priority != b.priority)
        return a.priority < b.priority ? -1 : 1;
    if (a.weight != b.weight)
        return a.weight < b.weight ? -1 : 1;
    if (const int byTarget = qor::array_const_ref<char>::compare(a.target, b.target); byTarget != 0)
        return byTarget;
    return a.port == b.port ? 0 : (a.port < b.port ? -1 : 1);
}
} // namespace

Implementation::DNS::DNS(Implementation& root) : SubInterface(root, "dns") {}

// The pending handles go with the map, each withdrawing its lookup.
Implementation::DNS::~DNS() = default;

uint32_t Implementation::DNS::srvQuery(qor::array_const_ref<char> name)
{
    const uint32_t id = mNextId;
    // 0 stays "not started" when the counter wraps.
    if (++mNextId == 0)
        mNextId = 1;
    qor::auto_ptr<qor::network::dns::request> asked(new qor::network::dns::request);
    asked->name.assign(name);
    asked->context = id;
    qor::auto_ptr<qor::handle> started = context().getAgentContext().dns_query_srv(
        std::move(asked), qor::network::dns::srv::callback(this, &DNS::onSrvDone));
    if (!started)
        return 0;
    mPending[id] = std::move(started);
    return id;
}

bool Implementation::DNS::cancel(uint32_t queryId)
{
    return mPending.remove(queryId);
}

qor::array<SrvRecord> Implementation::DNS::sortedAnswer(const qor::array<SrvRecord>& records)
{
    qor::array<SrvRecord> sorted;
    for (const SrvRecord& record : records) {
        const SrvRecord* at = std::lower_bound(sorted.begin(), sorted.end(), record,
                                               [](const SrvRecord& a, const SrvRecord& b) { return order(a, b) < 0; });
        if (at == sorted.end() || order(*at, record) != 0)
            sorted.insert(int32_t(at - sorted.begin()), record);
    }
    return sorted;
}

void Implementation::DNS::onSrvDone(qor::auto_ptr<qor::network::dns::request> asked,
                                    qor::auto_ptr<qor::array<SrvRecord>> records)
{
    const uint32_t id = asked ? uint32_t(asked->context) : 0;
    // Out of the pending list first: the observer's cancel of the id finds nothing to cancel.
    qor::auto_ptr<qor::handle> finished;
    if (auto* entry = mPending.find_entry(id)) {
        finished = std::move(entry->value);
        mPending.remove(id);
    }
    const qor::array<SrvRecord> answer = records ? sortedAnswer(*records) : qor::array<SrvRecord>();
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onDnsSrvQueryDone(int32_t(id), answer); }, [] {},
        "handling the SRV answer of query %{}", id);
}
} // namespace Softphone
