#include "UrlCommand/UrlCommand_Processor.h"

namespace UrlCommand
{
ProcessorAppInterface::~ProcessorAppInterface() = default;

bool ProcessorAppInterface::handle(qor::array_const_ref<char>)
{
    return false;
}

Processor::~Processor() = default;

bool Processor::handle(qor::array_const_ref<char>)
{
    return false;
}
} // namespace UrlCommand
