#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <thread>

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
            // Its stop waits for the task, which waits for the release.
            std::thread owner([&component] { component.reset(); });
            c.release.add();
            owner.join();
        } else {
            component.reset();
            c.release.add();
        }
        ASSERT_TRUE(c.freed.waitFor(1));
        ASSERT_TRUE(c.ended.waitFor(1));
        EXPECT_EQ(c.freed.value(), 1);
    }
}

// How a table of stop and start shapes drives a component.
template <class T>
struct StopStartHooks {
    // Builds one and starts it.
    std::function<std::shared_ptr<T>()> make;
    std::function<void(T&)> stop;
    // Starts it again; empty when it cannot be restarted.
    std::function<void(T&)> start;
    // Hands it a task to run on one of its threads.
    std::function<void(T&, std::function<void()>)> run;
};

// Stopped from outside, by its own task, by both at once, and started again:
// every stop returns only once the running task has ended (from the task's own
// thread: at once), and a restarted component runs tasks again.
template <class T>
void checkStopAndStartShapes(const StopStartHooks<T>& hooks) {
    using Ptr = std::shared_ptr<T>;
    struct Shape {
        const char* name;
        bool taskStops;     // the task stops its component first
        int taskRestarts;   // then starts it again and stops it (0, 1 or 2 times)
        bool outsideStops;  // the owner stops it while the task waits
    };
    const Shape shapes[] = {
        {"stopped from outside while its task runs", false, 0, true},
        {"stopped by its task and from outside at once", true, 0, true},
        {"stopped and started again by its task", true, 1, false},
        {"stopped and started twice by its task", true, 2, false},
        {"restarted by its task while stopped from outside", true, 1, true},
    };
    for (const auto& shape : shapes) {
        if (shape.taskRestarts > 0 && !hooks.start) continue;
        SCOPED_TRACE(shape.name);
        EventCounter inside, release, taskDone, stopReturned;
        Ptr component = hooks.make();
        T* raw = component.get();
        hooks.run(*component, [&, raw] {
            if (shape.taskStops) hooks.stop(*raw);
            for (int i = 0; i < shape.taskRestarts; ++i) {
                hooks.start(*raw);
                if (i + 1 < shape.taskRestarts) hooks.stop(*raw);
            }
            inside.add();
            release.waitFor(1);
            taskDone.add();
        });
        ASSERT_TRUE(inside.waitFor(1));
        int doneAtReturn = -1;
        std::thread outside;
        if (shape.outsideStops) {
            outside = std::thread([&] {
                hooks.stop(*raw);
                doneAtReturn = taskDone.value();
                stopReturned.add();
            });
            // Must not return while the task waits: a short look, then the release.
            EXPECT_FALSE(stopReturned.waitFor(1, std::chrono::milliseconds(100)));
        }
        release.add();
        if (outside.joinable()) outside.join();
        if (shape.outsideStops) {
            EXPECT_EQ(doneAtReturn, 1) << "stop returned before the task ended";
        }
        ASSERT_TRUE(taskDone.waitFor(1));
        if (hooks.start) {
            // Started again from outside (the task may have left it running).
            hooks.stop(*component);
            hooks.start(*component);
            EventCounter ran;
            hooks.run(*component, [&ran] { ran.add(); });
            EXPECT_TRUE(ran.waitFor(1)) << "no task runs after the restart";
        }
        hooks.stop(*component);
        component.reset();
    }
}

// A start that cannot make its thread (the caller has made that so) throws
// std::system_error and leaves the component stopped and startable: once
// threads can be made again, `retry` starts it and it runs a task.
template <class T>
void checkFailedStart(T& component, const std::function<void(T&)>& start,
                      const std::function<void(T&, std::function<void()>)>& run,
                      const std::function<bool()>& allowThreads) {
    EXPECT_THROW(start(component), std::system_error);
    EXPECT_THROW(start(component), std::system_error) << "a second try is no different";
    ASSERT_TRUE(allowThreads());
    start(component);
    EventCounter ran;
    run(component, [&ran] { ran.add(); });
    EXPECT_TRUE(ran.waitFor(1));
}
