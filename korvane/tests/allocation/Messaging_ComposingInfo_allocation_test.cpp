// A typing record whose build runs out of memory: what was built goes, and so do both counts on the stream; a
// content type goes with the record that holds one.
#include "EventHistory_TestStorage.h"

#include "Messaging/Messaging_Transports.h"
#include "core/qor_block_cache_release.h"
#include "qor_allocation_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::Messaging::InboundComposingInfo;

// Texts longer than any kept inline, so that classifying and copying each allocates.
StreamParty partyAt(const char* uri)
{
    StreamParty made;
    made.genericUri = uri;
    made.displayName = "a display name long enough for a block of its own";
    made.currentTransportUri = uri;
    made.attributes.setText("fullTransportUri", uri);
    return made;
}

TEST(ComposingRecordAllocation, AFailureWhileClassifyingOrCopyingLetsBothCountsGo)
{
    Softphone::EventHistory::test::TestStorage history;
    {
        StreamPointer stream(new EventStream("single:someone-with-a-long-address"));
        stream->parties.push_back(partyAt("sip:first-party-with-a-long-name@example.org"));
        stream->parties.push_back(partyAt("sip:second-party-with-a-long-name@example.org"));
        stream->markStored();
        const qor::dialable_address address =
            qor::dialable_address::parse("sip:second-party-with-a-long-name@example.org");
        const int32_t before = stream->referenceCount();
        std::vector<int> failed;
        const int failures = qor::test::allocation_counter::fail_each_allocation(
            [&] {
                qor::release_kept_blocks();
                const InboundComposingInfo info(stream, address);
                EXPECT_EQ(info.party, stream->parties[1]);
                EXPECT_EQ(stream->referenceCount(), before + 1);
            },
            [&](int n) {
                failed.push_back(n);
                EXPECT_EQ(stream->referenceCount(), before) << "failing allocation " << n;
            });
        EXPECT_GE(failures, 4) << "the classifications and the copy each allocate";
        EXPECT_EQ(stream->referenceCount(), before);
        EXPECT_EQ(history.streamWrites, 0);
        stream->markRemoved(true);
    }
}

TEST(ComposingRecordAllocation, AContentTypeIsCopiedAndFreedWithTheRecordThatHoldsOne)
{
    Softphone::EventHistory::test::TestStorage history;
    StreamPointer stream(new EventStream("single:someone-with-a-long-address"));
    stream->parties.push_back(partyAt("sip:first-party-with-a-long-name@example.org"));
    stream->markStored();
    const qor::dialable_address address = qor::dialable_address::parse("sip:first-party-with-a-long-name@example.org");
    qor::release_kept_blocks();
    const int64_t before = qor::test::allocation_counter::bytes_in_use;
    {
        InboundComposingInfo with(stream, address);
        ASSERT_TRUE(with.contentType.emplace().parse("application/vnd.example-composing-with-a-long-subtype+xml; "
                                                     "charset=utf-8; note=\"long enough to own a block\""));
        InboundComposingInfo without(stream, address);
        InboundComposingInfo copy(with);
        ASSERT_TRUE(copy.contentType);
        qor::string formatted;
        copy.contentType->format(formatted);
        EXPECT_EQ(std::string(formatted.data(), size_t(formatted.size())),
                  "application/vnd.example-composing-with-a-long-subtype+xml;charset=utf-8;"
                  "note=\"long enough to own a block\"");
        InboundComposingInfo moved(std::move(copy));
        EXPECT_TRUE(moved.contentType);
        // An empty one over a present one lets the present one go.
        moved = without;
        EXPECT_FALSE(moved.contentType);
        InboundComposingInfo emptyCopy(without);
        EXPECT_FALSE(emptyCopy.contentType);
    }
    qor::release_kept_blocks();
    EXPECT_EQ(qor::test::allocation_counter::bytes_in_use, before) << "every record freed all that it held";
    stream->markRemoved(true);
}
} // namespace
