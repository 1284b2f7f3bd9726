// Small holders: the pair, records of two or three strings and a singly linked list of plain nodes.
#pragma once

#include "core/qor_string.h"
#include "core/qor_wipe.h"

#include <cstdint>
#include <utility>

namespace qor
{
// Members are destroyed second first; equality compares the first members, then the second.
template <typename A, typename B>
struct pair
{
    A first;
    B second;

    friend bool operator==(const pair& a, const pair& b) { return a.first == b.first && a.second == b.second; }
};

using string_pair = pair<string, string>;

struct string_triple
{
    string first;
    string second;
    string third;

    friend bool operator==(const string_triple& a, const string_triple& b)
    {
        return a.first == b.first && a.second == b.second && a.third == b.third;
    }
};

// A list of heap nodes, newest first; not copyable.
template <typename T>
class singly_linked_list
{
public:
    struct node
    {
        T value;
        node* next;
    };

    singly_linked_list() noexcept = default;
    singly_linked_list(const singly_linked_list&) = delete;
    singly_linked_list& operator=(const singly_linked_list&) = delete;
    singly_linked_list(singly_linked_list&& other) noexcept : m_head(std::exchange(other.m_head, nullptr)) {}
    singly_linked_list& operator=(singly_linked_list&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_head = std::exchange(other.m_head, nullptr);
        }
        return *this;
    }
    ~singly_linked_list()
    {
        clear();
        hidden::poison(m_head, reinterpret_cast<node*>(~uintptr_t(0)));
    }

    T& push_front(T value)
    {
        m_head = new node{std::move(value), m_head};
        return m_head->value;
    }
    void pop_front() noexcept
    {
        node* first = m_head;
        m_head = first->next;
        delete first;
    }
    // Frees the nodes from the head; the head always points at the nodes still to be freed.
    void clear() noexcept
    {
        while (m_head)
            pop_front();
    }

    bool empty() const noexcept { return m_head == nullptr; }
    T& front() noexcept { return m_head->value; }
    const T& front() const noexcept { return m_head->value; }
    node* head() noexcept { return m_head; }
    const node* head() const noexcept { return m_head; }

private:
    node* m_head = nullptr;
};
} // namespace qor
