#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <mutex>

// A cache copied over keeps its lists' elements allocated for reuse: cheap
// when answers of about the same length follow each other, but a long list
// followed by a short one would hold the long one's memory for good. True
// when `msg` would leave most elements of a long top-level list of `cache`
// cleared but allocated.
constexpr int kVktCacheKeptElements = 1024;

template <class Msg>
bool vktCacheShrinks(const Msg& cache, const Msg& msg) {
    const google::protobuf::Descriptor* descriptor = Msg::descriptor();
    const google::protobuf::Reflection* reflection = Msg::GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const google::protobuf::FieldDescriptor* field = descriptor->field(i);
        if (!field->is_repeated()) continue;
        const int before = reflection->FieldSize(cache, field);
        if (before >= kVktCacheKeptElements && reflection->FieldSize(msg, field) < before / 2) {
            return true;
        }
    }
    return false;
}

// Store and load of one cached answer under its manager's lock. A store
// replaces the cache whole (fields the new answer lacks do not survive); a
// load hands out a copy so the caller can print or search it without the
// lock. A store that would shrink a long list swaps a fresh copy in instead,
// and the long list's memory goes.
template <class Msg>
inline void vktCacheStore(std::recursive_mutex& mutex, Msg& cache, const Msg& msg) {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    if (!vktCacheShrinks(cache, msg)) {
        cache.CopyFrom(msg);
        return;
    }
    lock.unlock();
    Msg fresh(msg);
    lock.lock();
    cache.Swap(&fresh);
    lock.unlock();
    // The previous answer goes with `fresh`, outside the lock.
}

template <class Msg>
inline Msg vktCacheLoad(std::recursive_mutex& mutex, const Msg& cache) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return cache;
}
