// A word of a record that one thread writes while others read it without a lock (a state
// machine's state that a show command prints, a flag that a hook sets for a worker thread):
// every read and write of it is whole. Copies read and write it as a value, so a record of
// such words can still be reset by assignment. Not for a read-modify-write that two threads
// may run at once (the increments are single atomic steps, a test-then-set is not).
#pragma once

#include <atomic>

template <class T>
class SharedWord {
public:
    constexpr SharedWord(T value = T()) noexcept : v_(value) {}
    SharedWord(const SharedWord &other) noexcept : v_(other.load()) {}
    SharedWord &operator=(const SharedWord &other) noexcept
    {
        store(other.load());
        return *this;
    }
    SharedWord &operator=(T value) noexcept
    {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }
    T load() const noexcept { return v_.load(); }
    void store(T value) noexcept { v_.store(value); }
    T operator++(int) noexcept { return v_.fetch_add(1); }
    T operator++() noexcept { return v_.fetch_add(1) + 1; }

private:
    std::atomic<T> v_;
};
