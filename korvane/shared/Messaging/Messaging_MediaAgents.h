// The media upload and download agents of an account and their process-wide factory registries.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Registrator/Registrator_FactoryEntry.h"
#include "core/qor_callback.h"

#include <cstdint>

namespace Softphone::Messaging
{
namespace MediaUpload
{
class Agent
{
public:
    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    virtual ~Agent();

    virtual void updateAccount(const Registrator::Account& account) = 0;
    virtual bool isWorkInProgress() const = 0;

    qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> onProgress;
};

using Registry = Registrator::FactoryList<Agent, const Registrator::Account&>;
Registry& registry();
} // namespace MediaUpload

namespace MediaDownload
{
class Agent
{
public:
    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    virtual ~Agent();

    virtual void updateAccount(const Registrator::Account& account) = 0;

    qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> onProgress;
    qor::callback<void(const EventHistory::Event::AttachmentInfo&)> onFinished;
};

using Registry = Registrator::FactoryList<Agent, const Registrator::Account&>;
Registry& registry();
} // namespace MediaDownload
} // namespace Softphone::Messaging
