/*
 * Checks two ways to hold a registration: an owned token whose deletion ends it, and shared
 * handles that end it with the last reference. Destructors of small test types write to a flag or
 * a log, so the tests can tell when, and in which order, registrations end. A disposer base class
 * that collects shared handles is checked through the same kind of log.
 */
#include "core/qor_auto_ptr.h"
#include "core/qor_handle.h"
#include "core/qor_shared_ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// An issuer's registration record: its disposal ends the registration.
struct registration
{
    registration(std::vector<std::string>& sink, std::string label) : log(&sink), name(std::move(label)) {}
    ~registration() { log->push_back(name); }

    // Must outlive the record, whose destructor writes through it; the tests declare the log
    // before the handles.
    std::vector<std::string>* log;
    std::string name;
};

qor::handle2 register_as(std::vector<std::string>& log, const char* name)
{
    return qor::make_shared<registration>(log, name);
}

struct owned_token : qor::handle
{
    explicit owned_token(bool& registered_flag) : registered(&registered_flag) { *registered = true; }
    ~owned_token() override { *registered = false; }

    bool* registered;
};

struct screen : qor::enable_handle2_disposer
{};

TEST(Handle, DeletingTheOwnedTokenUnregisters)
{
    bool registered = false;
    // Deleted through a handle pointer, so the flag is cleared only because the destructor is
    // virtual.
    qor::auto_ptr<qor::handle> token(new owned_token(registered));
    EXPECT_TRUE(registered);
    token.reset();
    EXPECT_FALSE(registered);
}

TEST(Handle, Handle2SharesTheRegistrationUntilTheLastReference)
{
    std::vector<std::string> log;
    qor::handle2 first = register_as(log, "a");
    EXPECT_TRUE(bool(first));
    EXPECT_EQ(first.use_count(), 1);
    qor::handle2 second(first);
    EXPECT_EQ(first.use_count(), 2);
    first.reset();
    EXPECT_FALSE(bool(first));
    EXPECT_TRUE(log.empty());
    qor::handle2 third(std::move(second));
    EXPECT_FALSE(bool(second));
    // Self-assignment of the last reference must not let the count reach zero, which would log "a"
    // too early.
    third = third;
    EXPECT_TRUE(log.empty());
    third = qor::handle2();
    EXPECT_EQ(log, std::vector<std::string>({"a"}));

    // A handle2 made from a shared_ptr lvalue shares the issuer's reference.
    auto record = qor::make_shared<registration>(log, "b");
    qor::handle2 shared(record);
    EXPECT_EQ(record.use_count(), 2);
    record.reset();
    // Still just "a", because shared alone now keeps "b" alive.
    EXPECT_EQ(log.size(), 1u);
}

TEST(Handle, DisposerReleasesCollectedTokensLastFirst)
{
    std::vector<std::string> log;
    // Declared outside the block so that it outlives the owner.
    qor::handle2 kept_elsewhere;
    {
        screen owner;
        qor::handle2 token = register_as(log, "first");
        owner.collect(std::move(token));
        EXPECT_FALSE(bool(token));
        owner.collect(register_as(log, "second"));
        qor::handle2 third = register_as(log, "third");
        kept_elsewhere = third;
        owner.collect(std::move(third));
        owner.collect(register_as(log, "fourth"));
        // An empty handle may be collected and leaves no trace in the log.
        owner.collect(qor::handle2());
        EXPECT_TRUE(log.empty());
    }
    // The third registration is still held elsewhere, so the disposer only dropped its reference.
    EXPECT_EQ(log, std::vector<std::string>({"fourth", "second", "first"}));
    kept_elsewhere.reset();
    EXPECT_EQ(log.back(), "third");
}
} // namespace
