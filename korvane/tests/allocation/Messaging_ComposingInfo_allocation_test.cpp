// A typing record whose build runs out of memory: what was built goes, and so do both counts on the stream.
#include "EventHistory_TestStorage.h"

#include "Messaging/Messaging_Transports.h"
#include "core/qor_block_cache_release.h"
#include "qor_allocation_counter.h"

#include <gtest/gtest.h>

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
} // namespace
