// A base that forbids copying and assignment of the classes derived from it.
#pragma once

namespace qor
{

class noncopyable
{
public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;

protected:
    noncopyable() = default;
    ~noncopyable() = default;
};

} // namespace qor
