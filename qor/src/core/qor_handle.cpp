#include "core/qor_handle.h"

namespace qor
{
handle::~handle() = default;

enable_handle2_disposer::~enable_handle2_disposer()
{
    // Each entry leaves the list before its release, so a disposal that reaches back here finds it consistent.
    while (!m_handles.empty()) {
        hidden::basic_shared_info* info = m_handles.back();
        m_handles.pop_back();
        info->release();
    }
}

void enable_handle2_disposer::collect(handle2&& token)
{
    if (!token.m_info)
        return;
    m_handles.push_back(token.m_info);
    token.forget();
}
} // namespace qor
