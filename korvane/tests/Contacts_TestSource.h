// A contact source for the tests whose answers are scripted per query kind: a result, a payload and a delay in loop
// turns. It records every call, and can refuse a query, park it until the test releases it, answer it twice or
// answer from inside the call (the last two break the contract, for probing the store).
#pragma once

#include "Contacts/Contacts_Block.h"
#include "Contacts/Contacts_Source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Softphone::Contacts::test
{
// On the loop's thread, owned by the test or by the store under test.
class TestSource final : public Source::Base
{
public:
    enum Query : int32_t
    {
        count = 0,
        checksums = 1,
        blocks = 2,
        avatar = 3,
        queryKinds = 4,
    };
    enum class Mode
    {
        // After `delayTurns` further loop turns.
        answer,
        refuse,
        // Until `release`.
        park,
        answerTwice,
        answerInside,
    };
    struct Script
    {
        Mode mode = Mode::answer;
        int32_t result = Source::RequestResult::success;
        int32_t delayTurns = 0;
    };

    explicit TestSource(const qor::string& name = "test") : Base(name) {}

    Script script[queryKinds];

    // The source's contacts. Unless a payload below is set, the count is their number, and checksums and blocks
    // divide them as the downloading sources do: a copy of each goes to the block of its checksum text
    // (`fromHexKey` with the first requested id's bits; computed when empty), whether that block was requested or
    // not, and every block gets its checksum.
    qor::array<qor::json::dict> contacts;
    std::optional<int32_t> countPayload;
    std::optional<ContactBlockChecksums> checksumsPayload;
    std::optional<ContactBlockSet> blocksPayload;
    // The checksums and blocks payloads go with the next answer of their kind, which then empties them, instead of
    // a copy each time: answers made beforehand, whose making a benchmark does not time.
    bool handOverPayloads = false;
    // Copied into each avatar answer; the contactId is the queried contact's.
    std::optional<AvatarImage> smallAvatar;
    std::optional<AvatarImage> largeAvatar;

    // "queryTotalContactCount", "queryContactChecksums", "queryContactBlocks", "queryAvatar", "cancelRequest",
    // "cancelAvatarRequests", "setActive(true)", "setActive(false)", "settingsChanged", in call order.
    std::vector<std::string> calls;
    ContactBlockChecksums lastKnown;
    ContactBlockIds lastIds;
    qor::json::dict lastContact;
    bool active = false;

    // The division of `contacts` by the bits of the ids' first id; empty for no ids.
    ContactBlockSet divide(const ContactBlockIds& ids) const
    {
        ContactBlockSet set;
        if (ids.empty())
            return set;
        for (const qor::json::dict& contact : contacts) {
            qor::json::dict copy(contact);
            const qor::json::value& checksum = copy.get("checksum");
            if (checksum.kind() != qor::json::value_kind::string || checksum.get_string().empty())
                computeContactChecksum(copy);
            const ContactBlockId id = ContactBlockId::fromHexKey(copy.get("checksum").get_string(), ids[0].bits);
            qor::auto_ptr<ContactBlock>& block = set[id];
            if (!block)
                block.reset(new ContactBlock);
            block->contacts.push_back(std::move(copy));
        }
        set.updateChecksums(false);
        return set;
    }

    bool isWaiting(Query kind) const { return mPending[kind].waiting; }
    bool isParked(Query kind) const { return mPending[kind].waiting && mPending[kind].parked; }
    // Answers a parked query now; false when none is parked.
    bool release(Query kind)
    {
        if (!isParked(kind))
            return false;
        answer(kind);
        return true;
    }

    // Takes out the callback of a parked query, which the source then forgets, so that the test can answer after
    // the source or its owner went; empty when none is parked.
    CountCallback takeParkedCount() { return takeParked(count, mCount); }
    ChecksumsCallback takeParkedChecksums() { return takeParked(checksums, mChecksums); }

    bool queryTotalContactCount(const ContactBlockChecksums& known, CountCallback callback) override
    {
        calls.push_back("queryTotalContactCount");
        lastKnown = known;
        return accept(count, mCount, std::move(callback));
    }
    bool queryContactChecksums(const ContactBlockChecksums& known, const ContactBlockIds& ids,
                               ChecksumsCallback callback) override
    {
        calls.push_back("queryContactChecksums");
        lastKnown = known;
        lastIds = ids;
        return accept(checksums, mChecksums, std::move(callback));
    }
    bool queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback) override
    {
        calls.push_back("queryContactBlocks");
        lastIds = ids;
        return accept(blocks, mBlocks, std::move(callback));
    }
    bool queryAvatar(const qor::json::dict& contact, AvatarCallback callback) override
    {
        calls.push_back("queryAvatar");
        lastContact = contact;
        return accept(avatar, mAvatar, std::move(callback));
    }
    void cancelRequest() override
    {
        calls.push_back("cancelRequest");
        bool dropped = false;
        for (Query kind : {count, checksums, blocks})
            dropped = drop(kind) || dropped;
        mCount.reset();
        mChecksums.reset();
        mBlocks.reset();
        if (dropped)
            setState(Source::done);
    }
    void cancelAvatarRequests() override
    {
        calls.push_back("cancelAvatarRequests");
        drop(avatar);
        mAvatar.reset();
    }
    bool isRequestPending() const override { return isWaiting(count) || isWaiting(checksums) || isWaiting(blocks); }
    bool isAvatarRequestPending() const override { return isWaiting(avatar); }
    void setActive(bool on) override
    {
        calls.push_back(on ? "setActive(true)" : "setActive(false)");
        active = on;
    }
    void settingsChanged() override { calls.push_back("settingsChanged"); }

    using Base::notifyLoginStateChanged;

private:
    struct Pending
    {
        bool waiting = false;
        bool parked = false;
        // Tells a posted answer of an abandoned query from the current one.
        uint64_t generation = 0;
    };

    template <typename Callback>
    bool accept(Query kind, Callback& slot, Callback callback)
    {
        const Script& how = script[kind];
        if (how.mode == Mode::refuse || mPending[kind].waiting)
            return false;
        slot = std::move(callback);
        Pending& pending = mPending[kind];
        pending.waiting = true;
        pending.parked = how.mode == Mode::park;
        ++pending.generation;
        if (kind != avatar)
            setState(Source::fetching);
        if (how.mode == Mode::answerInside)
            answer(kind);
        else if (how.mode != Mode::park)
            schedule(kind, pending.generation, how.delayTurns);
        return true;
    }

    void schedule(Query kind, uint64_t generation, int32_t turns)
    {
        post([this, kind, generation, turns] {
            if (!mPending[kind].waiting || mPending[kind].generation != generation)
                return;
            if (turns > 0)
                schedule(kind, generation, turns - 1);
            else
                answer(kind);
        });
    }

    template <typename Callback>
    Callback takeParked(Query kind, Callback& slot)
    {
        if (!isParked(kind))
            return Callback();
        drop(kind);
        return std::move(slot);
    }

    bool drop(Query kind)
    {
        const bool was = mPending[kind].waiting;
        mPending[kind].waiting = false;
        ++mPending[kind].generation;
        return was;
    }

    void answer(Query kind)
    {
        const Script how = script[kind];
        const Source::RequestResult result{how.result};
        const bool ok = how.result == Source::RequestResult::success;
        mPending[kind].waiting = false;
        if (kind != avatar)
            setState(ok ? Source::done : Source::failed);
        const int32_t times = how.mode == Mode::answerTwice ? 2 : 1;
        // Every payload is made before the first call, which may destroy the source.
        switch (kind) {
        case count: {
            const CountCallback callback = std::move(mCount);
            const int32_t number = ok ? countPayload.value_or(contacts.size()) : 0;
            for (int32_t i = 0; i < times; ++i)
                callback(this, result, number);
            break;
        }
        case checksums: {
            const ChecksumsCallback callback = std::move(mChecksums);
            std::vector<qor::auto_ptr<ContactBlockChecksums>> payloads(static_cast<size_t>(times));
            for (qor::auto_ptr<ContactBlockChecksums>& payload : payloads)
                if (ok)
                    payload.reset(new ContactBlockChecksums(handOverPayloads && checksumsPayload
                                                                ? handOver(checksumsPayload)
                                                            : checksumsPayload ? *checksumsPayload
                                                                               : divide(lastIds).checksums()));
            for (qor::auto_ptr<ContactBlockChecksums>& payload : payloads)
                callback(this, result, std::move(payload));
            break;
        }
        case blocks: {
            const BlocksCallback callback = std::move(mBlocks);
            std::vector<qor::auto_ptr<ContactBlockSet>> payloads(static_cast<size_t>(times));
            for (qor::auto_ptr<ContactBlockSet>& payload : payloads)
                if (ok)
                    payload.reset(new ContactBlockSet(handOverPayloads && blocksPayload ? handOver(blocksPayload)
                                                      : blocksPayload                   ? blocksPayload->clone()
                                                                                        : divide(lastIds)));
            for (qor::auto_ptr<ContactBlockSet>& payload : payloads)
                callback(this, result, std::move(payload));
            break;
        }
        case avatar: {
            const AvatarCallback callback = std::move(mAvatar);
            const qor::json::value& id = lastContact.get("contactId");
            const qor::string contactId(id.kind() == qor::json::value_kind::string ? id.get_string() : qor::string());
            std::vector<std::pair<qor::auto_ptr<AvatarImage>, qor::auto_ptr<AvatarImage>>> payloads(
                static_cast<size_t>(times));
            for (auto& [small, large] : payloads) {
                small.reset(ok && smallAvatar ? new AvatarImage(*smallAvatar) : nullptr);
                large.reset(ok && largeAvatar ? new AvatarImage(*largeAvatar) : nullptr);
            }
            for (auto& [small, large] : payloads)
                callback(this, result, contactId, std::move(small), std::move(large));
            break;
        }
        case queryKinds:
            break;
        }
    }

    template <typename Payload>
    static Payload handOver(std::optional<Payload>& payload)
    {
        Payload out = std::move(*payload);
        payload.reset();
        return out;
    }

    Pending mPending[queryKinds];
    CountCallback mCount;
    ChecksumsCallback mChecksums;
    BlocksCallback mBlocks;
    AvatarCallback mAvatar;
};
} // namespace Softphone::Contacts::test
