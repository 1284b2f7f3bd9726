// The DNS sub-interface in the tests: an observer that notes each SRV answer's records, and the SDK root over a test
// context (not initialised) whose communicator the test gives.
#pragma once

#include "Interface_TestObserver.h"
#include "Registrator_TestEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "qor_test_folder.h"

#include <string>
#include <vector>

namespace Softphone::test
{
// Notes each answer as "id: " and its records as "priority weight target port" joined by ",".
class SrvAnswerObserver final : public RecordingObserver
{
public:
    using RecordingObserver::RecordingObserver;
    void onDnsSrvQueryDone(int32_t requestId, const qor::array<qor::network::dns::srv::record>& records) override
    {
        std::string list;
        for (const qor::network::dns::srv::record& r : records)
            list += (list.empty() ? "" : ",") + std::to_string(r.priority) + " " + std::to_string(r.weight) + " " +
                    text(r.target) + " " + std::to_string(r.port);
        answers.push_back(std::to_string(requestId) + ": " + list);
    }

    std::vector<std::string> answers;
};

// The root with the observer registered; the communicator outlives it.
struct RootOverCommunicator
{
    explicit RootOverCommunicator(qor::network::communicator2& communicator)
        : context(folder.root(), nullptr, &communicator)
    {
        root->setObserver(observer);
    }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    Registrator::test::EngineUserData userData{folder};
    Journal journal;
    Registrator::test::TestContext context;
    qor::auto_ptr<Implementation> root{
        new Implementation(qor::auto_ptr<Context::Instance>(new Context::Instance(context)), {})};
    SrvAnswerObserver* observer = new SrvAnswerObserver(journal);
};
} // namespace Softphone::test
