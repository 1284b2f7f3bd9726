// One listing of 32 scripted endpoints by the Linux voice unit (records, sorted known list, defaults, the reset
// decision, the logged dumps of the old and new lists) beside a plain sort of the same records and a search of
// the two defaults.
#include "qor_bench_pair.h"

#include "Logging_BenchLogOpener.h"

#include "VoiceUnit_TestFakeServer.h"

#include "Logging/Logging_Facility.h"
#include "VoiceUnit/LinuxAudioUnit.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
using Endpoint = LinuxAudioUnit::Endpoint;

// The process's standard output sent to /dev/null while it lives: the unit prints a line per listing.
class QuietOutput
{
public:
    QuietOutput()
    {
        // Text buffered before this point still belongs on the real output, so it is pushed out
        // before descriptor 1 is turned away.
        std::fflush(stdout);
        mSaved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietOutput()
    {
        // The flush must come while descriptor 1 still leads to /dev/null. After the dup2 below,
        // lines left in the stdio buffer would appear on the restored output.
        std::fflush(stdout);
        ::dup2(mSaved, STDOUT_FILENO);
        ::close(mSaved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int mSaved = -1;
};

// 16 sinks and 16 sources in the server's order, every fourth a USB headset.
void addEndpoints(VoiceUnit::test::FakeServer& server)
{
    for (int32_t i = 0; i < 32; ++i) {
        const bool sink = i % 2 == 0;
        // Multiplying by 7 modulo 16 scatters the numbers, so that the lists need real sorting:
        // the sinks i = 0, 2, 4 get 0, 14, 12 and the sources i = 1, 3, 5 get 7, 5, 3.
        const int32_t n = (i * 7) % 16;
        server.add(sink ? VoiceUnitBase::Direction::Render : VoiceUnitBase::Direction::Capture,
                   qor::formatted(sink ? "alsa_output.pci-0000_00_1f.%{d}.analog-stereo"
                                       : "alsa_input.pci-0000_00_1f.%{d}.analog-stereo",
                                  n)
                       .c_str(),
                   i % 4 == 0 ? "headset" : "");
        // The index relies on each add() putting exactly one endpoint at the end of a listing that
        // started empty.
        Endpoint& added = server.listing.endpoints[i];
        if (i % 4 == 0) {
            added.bus = qor::string("usb");
            added.vendorId = qor::string("047f");
            added.productId = qor::string("c056");
        }
    }
    server.listing.defaultSink = qor::string("alsa_output.pci-0000_00_1f.5.analog-stereo");
    server.listing.defaultSource = qor::string("alsa_input.pci-0000_00_1f.12.analog-stereo");
}

// Orders names by unsigned bytes, so that a byte of 0x80 or more sorts after ASCII even where char
// is signed. The sort and the binary search must share this order, or lower_bound could miss a
// name.
bool nameBefore(const Endpoint& a, const Endpoint& b)
{
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

void DeviceListing32_vs_sortAndSearch(benchmark::State& state)
{
    qor::message_loop loop;
    const Logging::bench::LogOpener logOn;
    Logging::setEnabled(true);
    Logging::inMemoryHandler()->clear();
    auto* server = new VoiceUnit::test::FakeServer();
    addEndpoints(*server);
    // The anchor gets its own copy, taken before the unit takes over the server.
    const LinuxAudioUnit::Endpoints listing = server->listing;
    {
        LinuxAudioUnit unit{qor::auto_ptr<LinuxAudioUnit::SoundServer>(server)};
        const qor::string reason("void LinuxAudioUnit::onDevicesChanged0()");
        // Declared after the unit and so destroyed before it: standard output is back in place
        // when the unit's destructor runs.
        const QuietOutput quiet;
        int32_t found = 0;
        qor_bench::compare_with_anchor(
            state, [&] { unit.onDevicesChanged(reason); },
            [&] {
                // Copied in every call, because the sort works on the records in place and a
                // second call would otherwise find them already in order.
                LinuxAudioUnit::Endpoints copy = listing;
                std::vector<Endpoint> records(copy.endpoints.begin(), copy.endpoints.end());
                std::sort(records.begin(), records.end(), nameBefore);
                Endpoint key;
                for (const qor::string* name : {&copy.defaultSink, &copy.defaultSource}) {
                    key.name = *name;
                    // lower_bound gives the first record not below the key, which may be the end
                    // or another name, so both are checked before the hit is counted.
                    const auto at = std::lower_bound(records.begin(), records.end(), key, nameBefore);
                    found += at != records.end() && at->name == *name;
                }
            },
            0.5);
        benchmark::DoNotOptimize(found);
    }
    Logging::setEnabled(false);
    Logging::inMemoryHandler()->clear();
}
BENCHMARK(DeviceListing32_vs_sortAndSearch);
} // namespace
