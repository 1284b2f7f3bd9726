#include "FileTransfer/FileTransfer_Base.h"

namespace FileTransfer
{
Base::~Base() = default;

Repository::~Repository() = default;
} // namespace FileTransfer
