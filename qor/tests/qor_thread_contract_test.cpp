// The owner-thread contracts of the network classes and the stated preconditions: a call from another thread,
// or one whose precondition fails, ends the process in the checked builds.
#include "core/qor_thread_mutex.h"
#include "core/qor_timer_queue.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sip_transaction.h"
#include "qor_test_sockets.h"
#include "sip/qor_net_sip_layer_transaction.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "tls/qor_net_tls_socket_impl2.h"
#include "tls/qor_protocol_tls_client.h"
#include "tls/qor_protocol_tls_client2.h"
#include "tls/qor_protocol_tls_server2.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
namespace layer = qor::network::sip::layer;

// Runs the call on a new thread and joins it before returning, so lambdas that capture the test's
// locals by reference never outlive them.
template <typename Call>
void onAnotherThread(Call call)
{
    std::thread(call).join();
}

TEST(ThreadContractDeathTest, NetworkClassesRefuseCallsFromAnotherThread)
{
#if QOR_THREAD_CHECKS
    // In this style googletest starts the test program anew for each death statement and runs the
    // test body again up to it. The set-up above a statement must therefore be repeatable. Plain
    // forking would be risky here, because the statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Declared first because the recording transport is given its address and must not outlive it.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor_test::sip::naptr_communicator communicator(dispatcher);
    auto recording = qor::make_shared<qor_test::sip::recording_transport>(dispatcher, &clock);
    layer::transaction transaction(communicator, recording, "Contract");
    layer::transport2::remote_table remotes;
    layer::transport2 transport(communicator, remotes, layer::transport2::parameters(), "Contract");
    qor::network::dns::client dns(communicator);

    // The expected text is a pattern searched for in the child's error output. The call runs in
    // the child process, so the objects here stay untouched and can be used again further down.
    EXPECT_DEATH(onAnotherThread([&] { transaction.new_branch(); }),
                 "Thread check failed: qor::network::sip::layer::transaction::new_branch runs on the owner's loop "
                 "thread");
    EXPECT_DEATH(onAnotherThread([&] { transport.set_keep_alive(false, 0); }),
                 "qor::network::sip::layer::transport2::set_keep_alive runs on the owner's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { communicator.close_socket(1); }),
                 "qor::network::communicator2::close_socket runs on the owner's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { dns.clear_cache(); }),
                 "qor::network::dns::client::clear_cache runs on the owner's loop thread");

    namespace tls = qor::protocol::tls;
    // Both pipes are shared by the client2 and the server2 below, so they are declared before them
    // and destroyed after them.
    qor::pipe<qor::array<unsigned char>> application;
    qor::pipe<qor::array<unsigned char>> out;
    tls::client first(tls::transport_kind::tls, dispatcher);
    tls::client2 client(tls::transport_kind::tls, dispatcher, application, out);
    tls::server2 server(tls::transport_kind::tls, dispatcher, application, out);
    qor::network::tlsimpl2::tls_socket socket(
        qor::auto_ptr<qor::network::socket>(new qor::test::scripted_socket(dispatcher)), qor::network::tls_settings(),
        {}, true);
    EXPECT_DEATH(onAnotherThread([&] { first.start_inactive(); }),
                 "qor::protocol::tls::client::start_inactive runs on the owner's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { client.continue_handshake(); }),
                 "qor::protocol::tls::client2::continue_handshake runs on the owner's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { server.continue_handshake(); }),
                 "qor::protocol::tls::server2::continue_handshake runs on the owner's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { socket.disconnect(); }),
                 "qor::network::tlsimpl2::tls_socket::disconnect runs on the owner's loop thread");

    // On their own thread the same calls pass.
    EXPECT_FALSE(transaction.new_branch().empty());
    // This call has no result to check. A failed thread check would end the whole test process, so
    // reaching the next line is the proof.
    transport.set_keep_alive(false, 0);
    // No socket was opened here, so the call passes the thread check and then reports false for
    // the number 1.
    EXPECT_FALSE(communicator.close_socket(1));
    dns.clear_cache();
    first.start_inactive();
    EXPECT_EQ(first.current_state(), tls::client::state::inactive);
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}
TEST(ThreadContractDeathTest, PreconditionsEndTheProcess)
{
#if QOR_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing was ever armed in this queue, so m_armed is 0 and both reads must stop at their
    // precondition instead of returning an entry.
    const qor::hidden::timer_queue queue;
    EXPECT_DEATH((void)queue.top(), "Assertion failed: m_armed > 0");
    EXPECT_DEATH((void)queue.top_due(), "Assertion failed: m_armed > 0");
#else
    GTEST_SKIP() << "the preconditions are not checked in this build";
#endif
}

// Ranked sections hold to their order: entering one whose rank is not above every one held ends the process,
// whoever entered first; re-entering a held one, unranked ones and the order itself pass.
TEST(ThreadContractDeathTest, RankedSectionsKeepTheirOrder)
{
#if QOR_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Ranks 1 and 2 give the allowed order. `peer` repeats rank 2 to test equality, and `unranked`
    // is made without a rank, so the order does not apply to it.
    qor::thread::mutex first(1);
    qor::thread::mutex second(2);
    qor::thread::mutex peer(2);
    qor::thread::mutex unranked;
    // The locks are taken in the child process, which ends while holding them. In this process
    // both sections are still free afterwards.
    EXPECT_DEATH(
        {
            const qor::thread::mutex::lock outer(second);
            const qor::thread::mutex::lock inner(first);
        },
        "Lock order broken: a section of rank 1 entered while one of rank 2 is held");
    // Equal ranks are refused as well: 2 is not above 2, so two sections of one rank cannot be
    // nested in either order.
    EXPECT_DEATH(
        {
            const qor::thread::mutex::lock outer(second);
            const qor::thread::mutex::lock inner(peer);
        },
        "Lock order broken: a section of rank 2 entered while one of rank 2 is held");
    {
        const qor::thread::mutex::lock a(first);
        const qor::thread::mutex::lock b(unranked);
        const qor::thread::mutex::lock c(second);
        // Rank 1 is below the held rank 2, but this thread already holds `first`, so this counts
        // as re-entry and passes.
        const qor::thread::mutex::lock again(first);
        EXPECT_TRUE(first.held_here());
        // Starts as true so that only the other thread's answer can turn it false. The join comes
        // before the read, so there is no race on it.
        bool elsewhere = true;
        std::thread([&] { elsewhere = first.held_here(); }).join();
        EXPECT_FALSE(elsewhere) << "held by this thread only";
    }
    // The scope has released both entries of `first`, the outer one and the re-entry.
    EXPECT_FALSE(first.held_here());
    // Left out of order, the lower one goes first; the order is free again once both are left.
    first.enter();
    second.enter();
    // Leaves rank 1 while rank 2 is still held, so the record of held sections must cope with a
    // removal that is not the latest entry.
    first.leave();
    {
        const qor::thread::mutex::lock again(second);
    }
    second.leave();
    // Held for the rest of the test. The child process runs the body up to the death statement
    // too, so it also holds rank 2 when it tries rank 1. This shows that leaving out of order did
    // not upset the check.
    const qor::thread::mutex::lock outer(second);
    EXPECT_DEATH({ const qor::thread::mutex::lock inner(first); }, "a section of rank 1 entered");
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}
} // namespace
