// Tickets stand for in-process objects in anything a message carries (a POSIX queue, a
// notification's payload): a message names its object by a ticket, never by a pointer, so
// a forged or stale word finds nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

template <class T>
class TicketTable {
public:
    // A ticket never 0 and never one still out.
    uint32_t put(T *item)
    {
        std::lock_guard<std::mutex> g(mutex_);
        uint32_t t;
        do
            t = ++next_;
        while (t == 0 || items_.count(t) != 0);
        items_[t] = item;
        return t;
    }
    // The object once; none for a ticket not out.
    T *take(uint32_t ticket)
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = items_.find(ticket);
        if (it == items_.end())
            return nullptr;
        T *item = it->second;
        items_.erase(it);
        return item;
    }

private:
    std::mutex mutex_;
    uint32_t next_ = 0;
    std::map<uint32_t, T *> items_;
};
