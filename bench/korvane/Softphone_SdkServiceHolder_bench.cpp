// A service found by type in the process's registry (the context layer asked first, then the global one) beside
// a std::unordered_map from std::type_index to std::shared_ptr<void> read under a std::shared_mutex.
#include "qor_bench_pair.h"

#include "Context/Softphone_SdkServiceHolder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace
{
template <int N>
struct Service : qor::service_base
{
    int value = N;
};

template <int N>
void registerIn(qor::service_provider& layer, std::unordered_map<std::type_index, std::shared_ptr<void>>& map)
{
    layer.set<Service<N>>();
    map.emplace(std::type_index(typeid(Service<N>)), std::make_shared<Service<N>>());
}

// Eight services beside the platform's in the global layer, two in the context layer; the one looked up is the
// global layer's last.
void RegistryLookup_vs_unordered_map_under_shared_mutex(benchmark::State& state)
{
    Softphone::SdkServiceHolder& holder = Softphone::SdkServiceHolder::instance();
    std::unordered_map<std::type_index, std::shared_ptr<void>> map;
    std::shared_mutex section;
    qor::service_provider& global = *holder.globalLayer();
    registerIn<0>(global, map);
    registerIn<1>(global, map);
    registerIn<2>(global, map);
    registerIn<3>(global, map);
    registerIn<4>(global, map);
    registerIn<5>(global, map);
    registerIn<6>(global, map);
    registerIn<7>(global, map);
    registerIn<8>(*holder.contextLayer(), map);
    registerIn<9>(*holder.contextLayer(), map);
    Softphone::SdkServiceHolder::registerContextServices();
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::shared_ptr<Service<7>> found = Softphone::SdkServiceHolder::get<Service<7>>();
            benchmark::DoNotOptimize(found->value);
        },
        [&] {
            std::shared_ptr<Service<7>> found;
            {
                const std::shared_lock<std::shared_mutex> hold(section);
                const auto at = map.find(std::type_index(typeid(Service<7>)));
                if (at != map.end())
                    found = std::static_pointer_cast<Service<7>>(at->second);
            }
            benchmark::DoNotOptimize(found->value);
        },
        0.8);
    Softphone::SdkServiceHolder::destroy();
}
BENCHMARK(RegistryLookup_vs_unordered_map_under_shared_mutex);
} // namespace
