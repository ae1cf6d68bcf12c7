#pragma once

#include <mutex>

// Store and load of one cached answer under its manager's lock. A store
// replaces the cache whole (fields the new answer lacks do not survive); a
// load hands out a copy so the caller can print or search it without the
// lock. The store swaps a fresh copy in rather than copying over the cache:
// a message cleared for reuse keeps every element of its lists allocated, so
// a long list once cached would hold its memory for good.
template <class Msg>
inline void vktCacheStore(std::recursive_mutex& mutex, Msg& cache, const Msg& msg) {
    Msg fresh(msg);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        cache.Swap(&fresh);
    }
    // The previous answer goes with `fresh`, outside the lock.
}

template <class Msg>
inline Msg vktCacheLoad(std::recursive_mutex& mutex, const Msg& cache) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return cache;
}
