// The provisioned dial actions, each with its label, condition and number rewriter.
#pragma once

namespace Softphone::DialAction
{
// Made by the engine context's createDialActionStorage and owned by it; used on the main thread.
class Storage
{
public:
    virtual ~Storage() = default;
};
} // namespace Softphone::DialAction
