#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "wait_helper.h"

// A component that runs work on threads of its own, stopped or freed by that
// work: the work finishes, its thread ends without touching the component
// again (a sanitizer shows it if it does), and the component is freed once.
// `make` builds and starts one that calls `freed` when deleted; `run` hands it
// a task to run on one of its threads.
template <class T>
void checkStoppedOrFreedOnItsOwnThread(
    const std::function<std::shared_ptr<T>(std::function<void()> freed)>& make,
    const std::function<void(T&, std::function<void()>)>& run) {
    using Ptr = std::shared_ptr<T>;
    struct Counters {
        EventCounter release, stopped, freed, ended;
    };
    struct Shape {
        const char* name;
        bool ownerFreesAfterStop;
        std::function<std::function<void()>(Ptr&, Counters&)> task;
    };
    const Shape shapes[] = {
        {"the task drops the last reference", false,
         [](Ptr& p, Counters& c) -> std::function<void()> {
             return [keep = p, &c]() mutable {
                 addWhenThreadEnds(c.ended);
                 c.release.waitFor(1);
                 keep.reset();
             };
         }},
        {"the task holds the last reference until it is released", false,
         [](Ptr& p, Counters& c) -> std::function<void()> {
             return [keep = p, &c] {
                 addWhenThreadEnds(c.ended);
                 c.release.waitFor(1);
             };
         }},
        {"the task stops it, then drops the last reference", false,
         [](Ptr& p, Counters& c) -> std::function<void()> {
             return [keep = p, &c]() mutable {
                 addWhenThreadEnds(c.ended);
                 keep->stop();
                 c.release.waitFor(1);
                 keep.reset();
             };
         }},
        {"the task stops it, then the owner frees it", true,
         [](Ptr& p, Counters& c) -> std::function<void()> {
             return [raw = p.get(), &c] {
                 addWhenThreadEnds(c.ended);
                 raw->stop();
                 c.stopped.add();
                 c.release.waitFor(1);
             };
         }},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Counters c;
        Ptr component = make([&c] { c.freed.add(); });
        run(*component, shape.task(component, c));
        if (shape.ownerFreesAfterStop) {
            ASSERT_TRUE(c.stopped.waitFor(1));
        }
        component.reset();
        c.release.add();
        ASSERT_TRUE(c.freed.waitFor(1));
        ASSERT_TRUE(c.ended.waitFor(1));
        EXPECT_EQ(c.freed.value(), 1);
    }
}
