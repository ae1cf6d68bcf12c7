#pragma once

// What a console under test shows, read all the time by a thread of its own,
// and a pseudo-terminal built on it. A test never types while nothing reads
// the output: a full terminal or pipe would hold the console in its write and
// the test in its own, each waiting for the other.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace termtest {

using namespace std::chrono_literals;
inline constexpr auto kShowPatience = std::chrono::seconds(20);

inline bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Reads one descriptor until stop() (or the destructor), appending what
// arrives. The descriptor stays the caller's.
class ShownOutput {
  public:
    ShownOutput() = default;
    explicit ShownOutput(int fd) { start(fd); }
    ShownOutput(const ShownOutput&) = delete;
    ShownOutput& operator=(const ShownOutput&) = delete;
    ~ShownOutput() { stop(); }

    void start(int fd) {
        stop();
        if (pipe(wake_) != 0) std::abort();
        fd_ = fd;
        reader_ = std::thread([this] { run(); });
    }
    // Ends the reading; what was read stays readable.
    void stop() {
        if (!reader_.joinable()) return;
        poke('s');
        reader_.join();
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }
    // Once pause() returns nothing is read until resume(), so the writer can
    // be held up on purpose.
    void pause() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = true;
            pauseSeen_ = false;
        }
        poke();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pauseSeen_; });
    }
    void resume() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = ended_;
        }
        poke();
    }

    // From now on each read is followed by a rest of `rest`, as a terminal
    // window that falls behind a fast writer; zero reads at full speed.
    void slowDown(std::chrono::microseconds rest) { rest_.store(rest.count()); }

    std::string shown() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.clear();
    }
    // Whether the end of input (or hang-up) was seen.
    bool ended() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    // Waits until `done` holds for what was shown since the last clear().
    bool showsWhen(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds patience = kShowPatience) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return done(shown_); });
    }
    bool showsAtEnd(const std::string& expected,
                    std::chrono::milliseconds patience = kShowPatience) {
        return showsWhen([&](const std::string& s) { return endsWith(s, expected); }, patience);
    }
    bool shows(const std::string& part, std::chrono::milliseconds patience = kShowPatience) {
        return showsWhen([&](const std::string& s) { return s.find(part) != std::string::npos; },
                         patience);
    }

  private:
    void poke(char byte = 'w') {
        if (write(wake_[1], &byte, 1) != 1) std::abort();
    }
    void run() {
        for (;;) {
            bool paused;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                paused = paused_;
                if (paused && !pauseSeen_) {
                    pauseSeen_ = true;
                    changed_.notify_all();
                }
            }
            pollfd p[2] = {{wake_[0], POLLIN, 0},
                           {fd_, static_cast<short>(paused ? 0 : POLLIN), 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[0].revents) {
                char byte = 0;
                if (read(wake_[0], &byte, 1) == 1 && byte == 's') return;
                continue;
            }
            if (!p[1].revents) continue;
            char chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof(chunk));
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (n <= 0) {
                    ended_ = true;
                    changed_.notify_all();
                    paused_ = true;  // nothing more to read; wait for stop()
                    continue;
                }
                shown_.append(chunk, static_cast<size_t>(n));
                changed_.notify_all();
            }
            const long rest = rest_.load();
            if (rest > 0) std::this_thread::sleep_for(std::chrono::microseconds(rest));
        }
    }

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string shown_;
    bool paused_ = false;
    bool pauseSeen_ = false;
    std::atomic<long> rest_{0};
    bool ended_ = false;
};

// A pseudo-terminal whose slave side the editor reads and writes; the master
// side's output is read all the time.
class PtyTerminal {
  public:
    explicit PtyTerminal(unsigned short columns = 0) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        name_ = ptsname(master_);
        slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        if (columns) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = columns;
            if (ioctl(master_, TIOCSWINSZ, &size) != 0) return;
        }
        output.start(master_);
        ok_ = true;
    }
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;
    ~PtyTerminal() {
        output.stop();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    bool ok() const { return ok_; }
    int slave() const { return slave_; }
    int master() const { return master_; }
    const std::string& name() const { return name_; }

    // Writes every key; the reader drains the output meanwhile.
    bool type(const std::string& keys) {
        size_t done = 0;
        while (done < keys.size()) {
            ssize_t n = write(master_, keys.data() + done, keys.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Hangs the terminal up: a read of the slave side pending ends with an
    // error. The output read so far stays.
    void hangUp() {
        output.stop();
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    termios mode() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // The terminal's mode has no event to wait on: asked again until it is
    // the editor's (no canonical input, no echo) or time runs out.
    bool waitForRaw(std::chrono::milliseconds patience = kShowPatience) const {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if ((mode().c_lflag & (ICANON | ECHO)) == 0) return true;
            std::this_thread::sleep_for(100us);
        }
        return false;
    }

    // Everything written to the terminal so far, read: a mark written behind
    // it on the slave side comes through in order. `shown` gets what was shown
    // before the mark, and the output is cleared. For a quiet terminal (the
    // console stopped): output that comes meanwhile would be cleared too.
    bool readAll(std::string& shown) {
        static const std::string kMark = "{all read}";
        if (write(slave_, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size()) ||
            !output.shows(kMark)) {
            return false;
        }
        const std::string all = output.shown();
        shown = all.substr(0, all.find(kMark));
        output.clear();
        return true;
    }
    // Bytes the terminal holds for the slave side's reader, not read yet.
    int queued() const {
        int n = 0;
        return ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
    }
    // Polled: no event tells it.
    bool waitForQueued(int count, std::chrono::milliseconds patience = kShowPatience) const {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (queued() != count) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    }

    ShownOutput output;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    bool ok_ = false;
};

}  // namespace termtest
