// Start and stop of the event loop and of the Unix client from every side:
// their own thread, outside, both at once, restarts, and a start that finds
// no thread to make. Each shape runs for both components; a deadlock ends
// the test with a message instead of holding it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/VktEventLoop.h"
#include "net/VktTcpClientMgr.h"
#include "tests/base/process_limit.h"
#include "tests/base/wait_helper.h"
#include "tests/net/NetTestSupport.h"

namespace {

using std::chrono::seconds;

// Ends the process with a message when what it guards has not finished in
// time: a deadlock fails the test at once and says where.
class Watchdog {
  public:
    Watchdog(std::string what, seconds limit)
        : thread([this, what = std::move(what), limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!cond.wait_for(lock, limit, [this] { return done; })) {
                  std::fprintf(stderr, "%s: not finished after %lld s (deadlock)\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            cond.notify_all();
        }
        thread.join();
    }

  private:
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    std::thread thread;
};

// Accepts on a private Unix socket and closes each connection at once, so
// that a client connected to it comes up and goes down again and again.
class ClosingListener {
  public:
    ClosingListener() {
        path = dir.path("closing.sock");
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        bound = ::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                ::listen(listening, 64) == 0 && ::pipe(wake) == 0;
        if (!bound) return;
        acceptor = std::thread([this] {
            pollfd fds[2] = {{listening, POLLIN, 0}, {wake[0], POLLIN, 0}};
            while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
                if (fds[1].revents != 0) return;
                if ((fds[0].revents & POLLIN) == 0) continue;
                int conn = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) continue;
                ::close(conn);
                accepted.add();
            }
        });
    }
    ~ClosingListener() {
        if (acceptor.joinable()) {
            char byte = 0;
            if (::write(wake[1], &byte, 1) != 1) std::abort();
            acceptor.join();
        }
        ::close(listening);
        if (bound) {
            ::close(wake[0]);
            ::close(wake[1]);
        }
    }

    nettest::TempDir dir;
    std::string path;
    bool bound = false;
    EventCounter accepted;

  private:
    int listening = -1;
    int wake[2] = {-1, -1};
    std::thread acceptor;
};

// Tasks for a client's connection handler: each call runs the next one.
struct HandlerTasks {
    void push(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
    }
    std::function<void()> take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (tasks.empty()) return nullptr;
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        return task;
    }
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    EventCounter connected;
};

// A client whose connection handler runs the tasks handed to it; it retries
// after 1 ms.
struct HandledClient : VktUnixClient {
    explicit HandledClient(const std::string& peer) {
        setPeerPath(peer);
        VktReconnectSetting fast;
        fast.minDelay = 1;
        fast.maxDelay = 1;
        setReconnect(fast);
        onConnection = [t = tasks](const std::shared_ptr<VktSocketChannel>& channel) {
            auto keep = t;  // the task may free this handler with its client
            if (channel->isConnected()) keep->connected.add();
            if (auto task = keep->take()) task();
        };
    }
    std::shared_ptr<HandlerTasks> tasks = std::make_shared<HandlerTasks>();
};

// The component under test behind one face; freeing it counts.
class Subject {
  public:
    explicit Subject(EventCounter& freed) : freedCounter(freed) {}
    virtual ~Subject() { freedCounter.add(); }
    virtual void start() = 0;
    virtual void stop() = 0;
    // `task` runs once on the component's own thread: a handler of the loop,
    // the client's connection handler.
    virtual void onOwnThread(std::function<void()> task) = 0;
    virtual void post(std::function<void()> fn) = 0;
    // Started, it shows that it runs: a handler posted now runs, or the
    // client connects once more.
    virtual bool works(seconds patience = seconds(20)) = 0;
    // The context that work built now on the calling thread goes to.
    virtual asio::io_context* context() = 0;

  private:
    EventCounter& freedCounter;
};

class LoopSubject : public Subject {
  public:
    using Subject::Subject;
    void start() override { loop.start(); }
    void stop() override { loop.stop(); }
    void onOwnThread(std::function<void()> task) override { loop.post(std::move(task)); }
    void post(std::function<void()> fn) override { loop.post(std::move(fn)); }
    bool works(seconds patience) override {
        auto ran = std::make_shared<EventCounter>();
        loop.post([ran] { ran->add(); });
        return ran->waitFor(1, patience);
    }
    asio::io_context* context() override { return &loop.context(); }

  private:
    VktEventLoop loop;
};

class ClientSubject : public Subject {
  public:
    ClientSubject(EventCounter& freed, const std::string& peer) : Subject(freed), client(peer) {}
    void start() override { client.start(); }
    void stop() override { client.stop(); }
    void onOwnThread(std::function<void()> task) override { client.tasks->push(std::move(task)); }
    void post(std::function<void()> fn) override { client.loop().post(std::move(fn)); }
    bool works(seconds patience) override {
        const int before = client.tasks->connected.value();
        return client.tasks->connected.waitFor(before + 1, patience);
    }
    asio::io_context* context() override { return &client.loop().context(); }

  private:
    HandledClient client;
};

enum class Kind { Loop, Client };
void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::Loop ? "loop" : "client"); }

std::shared_ptr<Subject> make(Kind kind, EventCounter& freed, const ClosingListener& peer) {
    if (kind == Kind::Loop) return std::make_shared<LoopSubject>(freed);
    return std::make_shared<ClientSubject>(freed, peer.path);
}

// Two threads meet here, so that what each does next overlaps.
void meet(std::atomic<int>& gate) {
    gate.fetch_add(1);
    while (gate.load() < 2) std::this_thread::yield();
}

struct Shape {
    const char* name;
    int loopRounds;
    int clientRounds;
    // One round on a started component `s`; frees it (resets `s`) or leaves
    // it to the caller, who then stops and frees it.
    void (*round)(std::shared_ptr<Subject>& s);
};

const Shape kShapes[] = {
    {"StoppedByItsOwnThreadWhileItsOwnerStopsAndFreesIt", 400, 300,
     [](std::shared_ptr<Subject>& s) {
         std::atomic<int> gate{0};
         Subject* raw = s.get();
         s->onOwnThread([raw, &gate] {
             meet(gate);
             raw->stop();
         });
         meet(gate);
         s->stop();
         s.reset();
     }},
    {"StoppedStartedAndStoppedAgainByItsOwnThread", 20, 10,
     [](std::shared_ptr<Subject>& s) {
         EventCounter done;
         Subject* raw = s.get();
         s->onOwnThread([raw, &done] {
             raw->stop();
             raw->start();
             raw->stop();
             done.add();
         });
         ASSERT_TRUE(done.waitFor(1));
         s->start();
         EXPECT_TRUE(s->works());
     }},
    {"StoppedAndStartedByItsOwnThreadAndItsOwnerAtOnce", 300, 60,
     [](std::shared_ptr<Subject>& s) {
         std::atomic<int> gate{0};
         EventCounter done;
         Subject* raw = s.get();
         s->onOwnThread([raw, &gate, &done] {
             meet(gate);
             raw->stop();
             raw->start();
             done.add();
         });
         meet(gate);
         s->stop();
         s->start();
         ASSERT_TRUE(done.waitFor(1));
         EXPECT_TRUE(s->works());
     }},
    {"StoppedAndStartedAgainFromOutside", 5, 5,
     [](std::shared_ptr<Subject>& s) {
         EXPECT_TRUE(s->works());
         s->stop();
         s->start();
         EXPECT_TRUE(s->works());
     }},
    // Each stop returns once the worker has ended. The handler holds the
    // worker until a stop returns or a second has passed.
    {"StoppedByTwoThreadsAtOnce", 3, 3,
     [](std::shared_ptr<Subject>& s) {
         EventCounter inTask, release, ended, returned;
         s->onOwnThread([&] {
             addWhenThreadEnds(ended);
             inTask.add();
             release.waitFor(1);
         });
         ASSERT_TRUE(inTask.waitFor(1));
         std::atomic<int> endedSeen[2] = {{-1}, {-1}};
         std::vector<std::thread> stoppers;
         for (int i = 0; i < 2; ++i) {
             stoppers.emplace_back([&, i] {
                 s->stop();
                 endedSeen[i] = ended.value();
                 returned.add();
             });
         }
         returned.waitFor(1, seconds(1));
         release.add();
         for (auto& t : stoppers) t.join();
         EXPECT_EQ(endedSeen[0].load(), 1);
         EXPECT_EQ(endedSeen[1].load(), 1);
     }},
    // The owner's stop returns once the handler that stopped its own
    // component has returned. The handler goes on until that stop returns or
    // a second has passed.
    {"StoppedByItsOwnThreadThenStoppedAndFreedByItsOwner", 3, 3,
     [](std::shared_ptr<Subject>& s) {
         struct Steps {
             EventCounter selfStopped, ownerReturned, handlerReturned;
         };
         auto steps = std::make_shared<Steps>();
         Subject* raw = s.get();
         s->onOwnThread([raw, steps] {
             raw->stop();
             steps->selfStopped.add();
             steps->ownerReturned.waitFor(1, seconds(1));
             steps->handlerReturned.add();
         });
         ASSERT_TRUE(steps->selfStopped.waitFor(1));
         s->stop();
         const int returnedSeen = steps->handlerReturned.value();
         steps->ownerReturned.add();
         EXPECT_EQ(returnedSeen, 1);
         s.reset();
     }},
    // A handler goes on after stopping its own component while its owner
    // starts it anew: what the handler builds still goes to the context of
    // its own start, which the owner's next stop may free.
    {"StoppedByItsOwnThreadAndStartedByItsOwnerWhileTheHandlerGoesOn", 200, 100,
     [](std::shared_ptr<Subject>& s) {
         struct Steps {
             EventCounter selfStopped, restarted, checked;
             std::atomic<bool> ownContext{false};
         };
         auto steps = std::make_shared<Steps>();
         Subject* raw = s.get();
         s->onOwnThread([raw, steps] {
             asio::io_context* own = raw->context();
             raw->stop();
             steps->selfStopped.add();
             steps->restarted.waitFor(1);
             steps->ownContext = raw->context() == own;
             steps->checked.add();
         });
         ASSERT_TRUE(steps->selfStopped.waitFor(1));
         s->start();
         steps->restarted.add();
         ASSERT_TRUE(steps->checked.waitFor(1));
         EXPECT_TRUE(steps->ownContext);
         EXPECT_TRUE(s->works());
     }},
    {"RestartedWhileAnotherThreadPosts", 3, 3,
     [](std::shared_ptr<Subject>& s) {
         std::atomic<bool> posting{true};
         std::thread poster([&] {
             while (posting) {
                 s->post([] {});
                 std::this_thread::yield();
             }
         });
         for (int i = 0; i < 30; ++i) {
             s->stop();
             s->start();
         }
         posting = false;
         poster.join();
         EXPECT_TRUE(s->works());
     }},
};

class LifecycleShapes : public ::testing::TestWithParam<std::tuple<Kind, size_t>> {};

TEST_P(LifecycleShapes, RunsAndEnds) {
    const Kind kind = std::get<0>(GetParam());
    const Shape& shape = kShapes[std::get<1>(GetParam())];
    ClosingListener listener;
    ASSERT_TRUE(listener.bound);
    Watchdog dog(shape.name, seconds(100));
    const int rounds = kind == Kind::Loop ? shape.loopRounds : shape.clientRounds;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        EventCounter freed;
        std::shared_ptr<Subject> s = make(kind, freed, listener);
        s->start();
        shape.round(s);
        if (s) s->stop();
        s.reset();
        ASSERT_TRUE(freed.waitFor(1));
        ASSERT_EQ(freed.value(), 1);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , LifecycleShapes,
    ::testing::Combine(::testing::Values(Kind::Loop, Kind::Client),
                       ::testing::Range<size_t>(0, sizeof(kShapes) / sizeof(kShapes[0]))),
    [](const ::testing::TestParamInfo<LifecycleShapes::ParamType>& info) {
        return std::string(std::get<0>(info.param) == Kind::Loop ? "Loop_" : "Client_") +
               kShapes[std::get<1>(info.param)].name;
    });

// A peer that closes every connection as soon as it is up: each closed
// connection counts as a failed attempt, so the waits between connections grow.
TEST(VktReconnect, ConnectionsClosedAtOnceWaitLongerEachTime) {
    ClosingListener listener;
    ASSERT_TRUE(listener.bound);
    VktUnixClient client;
    client.setPeerPath(listener.path);
    VktReconnectSetting s;
    s.minDelay = 250;
    s.maxDelay = 1000;
    client.setReconnect(s);
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> ups;
    EventCounter connected;
    client.onConnection = [&](const std::shared_ptr<VktSocketChannel>& channel) {
        if (!channel->isConnected()) return;
        {
            std::lock_guard<std::mutex> lock(m);
            ups.push_back(std::chrono::steady_clock::now());
        }
        connected.add();
    };
    client.start();
    ASSERT_TRUE(connected.waitFor(4));
    client.stop();
    std::lock_guard<std::mutex> lock(m);
    const long expected[] = {250, 500, 1000};
    for (int i = 0; i < 3; ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(ups[i + 1] - ups[i]).count();
        EXPECT_GE(gap, expected[i] - 2) << "connection " << i + 2;
    }
}

// A start that finds no thread to make throws and changes nothing: the
// component starts later, stops and is freed. Run by StartUnderProcessLimit.
constexpr const char* kLimitChildEnv = "VKT_LOOP_LIMIT_CHILD";

// Under the limit, `start` throws for want of a thread; then the limit goes.
void startWithoutThread(ProcessLimit& limit, const std::function<void()>& start) {
    ASSERT_TRUE(limit.impose());
    try {
        start();
        ADD_FAILURE() << "started without a thread";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EAGAIN) << e.what();
    }
    ASSERT_TRUE(limit.lift());
}

TEST(StartUnderProcessLimit, DISABLED_FailedStartChangesNothing) {
    if (!inUnprivilegedChild(kLimitChildEnv)) GTEST_SKIP() << "runs only in the child";
    alarm(100);  // a hang ends the child, and so fails the parent's test
    ClosingListener listener;
    ASSERT_TRUE(listener.bound);
    ProcessLimit limit;
    for (Kind kind : {Kind::Loop, Kind::Client}) {
        SCOPED_TRACE(kind == Kind::Loop ? "event loop" : "Unix client");
        EventCounter freed;
        std::shared_ptr<Subject> s = make(kind, freed, listener);
        // A failed first start, a failed restart, and a failed start after
        // which it is only stopped and freed.
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(attempt);
            if (attempt > 0) s->stop();
            startWithoutThread(limit, [&] { s->start(); });
            if (HasFatalFailure() || attempt == 2) break;
            s->start();
            EXPECT_TRUE(s->works(seconds(10)));
        }
        s->stop();
        s.reset();
        EXPECT_EQ(freed.value(), 1);
    }
    // The connection manager: a later start connects.
    auto manager = std::make_shared<VktTcpClientMgr>();
    manager->setSocketPath(listener.path);
    startWithoutThread(limit, [&] { manager->initConn(); });
    const int before = listener.accepted.value();
    manager->initConn();
    EXPECT_TRUE(listener.accepted.waitFor(before + 1, seconds(10)));
    manager->stop();
}

TEST(StartUnderProcessLimit, RunAsUnprivilegedUser) {
    runDisabledAsUnprivilegedUser(kLimitChildEnv, "StartUnderProcessLimit.DISABLED_*");
}

}  // namespace
