#pragma once

#include <mutex>

// Store and load of one cached answer under its manager's lock. A store
// replaces the cache whole (CopyFrom clears first, so fields the new answer
// lacks do not survive); a load hands out a copy so the caller can print or
// search it without the lock.
template <class Msg>
inline void vktCacheStore(std::recursive_mutex& mutex, Msg& cache, const Msg& msg) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    cache.CopyFrom(msg);
}

template <class Msg>
inline Msg vktCacheLoad(std::recursive_mutex& mutex, const Msg& cache) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return cache;
}
