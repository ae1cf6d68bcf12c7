#pragma once

// Whether another thread could take a lock at this moment; a hold of the
// calling thread on a recursive lock does not count as free.

#include <mutex>
#include <thread>

namespace locktest {

template <class Mutex>
bool freeForAnotherThread(Mutex& mutex) {
    bool freed = false;
    std::thread other([&mutex, &freed] {
        std::unique_lock<Mutex> lock(mutex, std::try_to_lock);
        freed = lock.owns_lock();
    });
    other.join();
    return freed;
}

}  // namespace locktest
