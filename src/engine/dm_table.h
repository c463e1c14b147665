// The engine's keyed tables: lookup by key, walks in insertion order, and walk positions
// that survive the removal of any entry (a position is a sequence number, not a pointer),
// so an iteration session never reads an entry that was freed under it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

struct DM_ChildKey {
    std::string name;
    int32_t number;
    bool operator==(const DM_ChildKey &o) const { return number == o.number && name == o.name; }
};

struct DM_ChildKeyView {
    std::string_view name;
    int32_t number;
};

struct DM_KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    size_t operator()(const std::string &s) const { return std::hash<std::string_view>()(s); }
    size_t operator()(const DM_ChildKeyView &k) const
    {
        return std::hash<std::string_view>()(k.name) * 31u + size_t(uint32_t(k.number));
    }
    size_t operator()(const DM_ChildKey &k) const { return (*this)(DM_ChildKeyView{k.name, k.number}); }
};

struct DM_KeyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A &a, const B &b) const
    {
        return view(a) == view(b);
    }

private:
    static std::string_view view(const std::string &s) { return s; }
    static std::string_view view(std::string_view s) { return s; }
    struct CK {
        std::string_view n;
        int32_t v;
        bool operator==(const CK &o) const { return v == o.v && n == o.n; }
    };
    static CK view(const DM_ChildKey &k) { return {k.name, k.number}; }
    static CK view(const DM_ChildKeyView &k) { return {k.name, k.number}; }
};

// Unique keys. `K` is std::string or DM_ChildKey; lookups take the matching view type.
template <class K, class V>
class DM_Table {
public:
    struct Entry {
        K key;
        V value;
    };

    // False when the key is already present (the table is unchanged).
    bool insert(const K &key, V value)
    {
        if (index_.find(key) != index_.end())
            return false;
        auto it = items_.emplace_hint(items_.end(), next_++, Entry{key, value});
        index_.emplace(key, it);
        return true;
    }

    template <class Q>
    V *find(const Q &key)
    {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second.value;
    }

    template <class Q>
    bool erase(const Q &key)
    {
        auto it = index_.find(key);
        if (it == index_.end())
            return false;
        items_.erase(it->second);
        index_.erase(it);
        return true;
    }

    // The first entry after walk position `pos` (0 starts the walk); advances `pos` to it.
    Entry *next(uint64_t &pos)
    {
        auto it = items_.upper_bound(pos);
        if (it == items_.end())
            return nullptr;
        pos = it->first;
        return &it->second;
    }

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    template <class F>
    void for_each(F &&f)
    {
        for (auto &[seq, e] : items_)
            f(e);
    }

private:
    std::map<uint64_t, Entry> items_;
    std::unordered_map<K, typename std::map<uint64_t, Entry>::iterator, DM_KeyHash, DM_KeyEq> index_;
    uint64_t next_ = 1;
};
