// Fuzzes the Snom headsets' input reports, which the device sends: the first byte picks the product (402, 509 or
// one without layout), the rest is the report, read in place of the reader thread's buffer. Each report yields one
// of the events a Snom button means, only a report of the product's size and ID yields more than `None`, and the
// read stays inside the report (the sanitizers see a copy of exactly its bytes).
#include "qor_fuzz_support.h"

#include "Headsets/HIDSnom.h"

#include <cstdint>
#include <memory>

namespace
{
using Softphone::Headset::Event;
using Softphone::Headset::HIDSnom;

HIDSnom& handler(uint8_t selector)
{
    static HIDSnom snom402(0x0192);
    static HIDSnom snom509(0x01FD);
    static HIDSnom snom600(0x0258);
    switch (selector % 3) {
    case 0:
        return snom402;
    case 1:
        return snom509;
    default:
        return snom600;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    // Exactly the report's bytes on the heap, so that a read past them is caught.
    const std::unique_ptr<unsigned char[]> report(new unsigned char[size - 1]);
    for (size_t at = 1; at < size; ++at)
        report[at - 1] = data[at];
    HIDSnom& snom = handler(selector);
    const Event event = snom.inputReportToEvent(HIDSnom::Report(report.get(), int32_t(size - 1)));
    QOR_FUZZ_CHECK(event == Event::None || event == Event::ToggleMute || event == Event::Talk);
    if (event != Event::None) {
        QOR_FUZZ_CHECK(selector % 3 != 2);
        QOR_FUZZ_CHECK(size - 1 == 2);
        QOR_FUZZ_CHECK(report[0] == (selector % 3 == 0 ? 2 : 4));
    }
    return 0;
}
