// Fuzzes the receive path of a session's text-message stream: MSRP requests from the bytes (no message id, one of a
// few or one of 256 others, byte range, total, continuation, a textual or a binary type, a body) arrive through the
// fake MSRP session, between clock steps with the stream's tick, MSRP failures and recoveries, and stops. The first
// byte sets the size limit, small or a mebibyte, whose offsets reach it. No message is delivered over the limit,
// the assemblies stay within their count and bytes, and after a stop nothing stays in assembly.
#include "Msrp_TestStorage.h"
#include "Rtp_TestTextMessages.h"
#include "qor_fuzz_support.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace
{
using Msrp::Core::Continuation;
using MsrpState = Msrp::Core::Session::State;
using Rtp::TextMessageProbe;

const char* const ids[] = {"", "m1", "m2"};
const char* const types[] = {"text/plain", "text/html;charset=utf-8", "image/png", "application/octet-stream"};

void drain(Rtp::Session& s, int32_t limit)
{
    QOR_FUZZ_CHECK(TextMessageProbe::assemblies(s) <= Rtp::Session::maxTextMessageAssemblies);
    QOR_FUZZ_CHECK(TextMessageProbe::assembledBytes(s) <=
                   std::max<int64_t>(Rtp::Session::textMessageAssemblyBytes, limit));
    while (qor::auto_ptr<Rtp::Session::TextMessage> m = s.takeIncomingTextMessage())
        QOR_FUZZ_CHECK(m->body.size() <= limit);
    while (s.takeIncomingTransfer()) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 13))
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const bool large = in.take_byte() & 1;
    const int32_t limit = large ? 1048576 : 256;
    // Offsets step by a byte of the input times this.
    const int64_t step = large ? 4096 : 4;
    Msrp::Test::Factory storage;
    rtp_test::text_message::Call call(limit);
    call.f.shared->setBinaryStorage(&storage);
    while (!in.empty()) {
        const uint8_t op = in.take_byte();
        switch (op & 7) {
        case 0:
            call.f.clock.advance(std::chrono::milliseconds(int64_t(in.take_byte()) * 1000));
            TextMessageProbe::tick(*call.s);
            break;
        case 1:
            call.f.msrp->enter((op & 8) ? MsrpState::Error : MsrpState::Established);
            break;
        case 2:
            TextMessageProbe::stop(*call.s);
            QOR_FUZZ_CHECK(TextMessageProbe::assemblies(*call.s) == 0);
            QOR_FUZZ_CHECK(TextMessageProbe::files(*call.s) == 0);
            break;
        default: {
            Msrp::Core::Chunk c;
            const uint8_t which = (op >> 3) & 3;
            if (which < 3)
                c.messageId = ids[which];
            else
                c.messageId = qor::string(("n" + std::to_string(in.take_byte())).c_str());
            c.contentType.parse(types[(op >> 5) & 3]);
            c.end = Continuation(in.take_byte() % 3);
            c.offset = int64_t(in.take_byte()) * step;
            const uint8_t total = in.take_byte();
            c.total = total == 255 ? -1 : int64_t(total) * step;
            const uint8_t length = in.take_byte();
            std::string body;
            for (uint8_t i = 0; i < length && !in.empty(); ++i)
                body.push_back(char(in.take_byte()));
            c.data = qor::array_const_ref<char>(body.data(), int32_t(body.size()));
            call.f.msrp->receive(std::move(c));
            break;
        }
        }
        call.f.clock.run_ready();
        drain(*call.s, limit);
    }
    TextMessageProbe::stop(*call.s);
    drain(*call.s, limit);
    call.f.shared->setBinaryStorage(nullptr);
    return 0;
}
