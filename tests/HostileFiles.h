#pragma once

// Files a reader must refuse without blocking or growing (a FIFO, a link to
// /dev/zero, a directory, one byte too many, a missing path) beside an empty
// and a valid one, in a private temporary folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

struct HostileFile {
    std::string name;
    std::string path;
    bool readable;  // a regular file within the limit
};

class HostileFiles {
  public:
    // `valid` is written to the file "valid"; "oversize" holds limit + 1 bytes.
    HostileFiles(const std::string& tag, const std::string& valid, size_t limit)
        : dir(std::filesystem::temp_directory_path() /
              ("vkt_hostile_" + tag + "_" + std::to_string(::getpid()))) {
        namespace fs = std::filesystem;
        fs::remove_all(dir);
        fs::create_directories(dir);
        write("valid", valid);
        write("empty", "");
        write("oversize", std::string(limit + 1, 'a'));
        fs::create_directory(dir / "directory");
        ::mkfifo((dir / "fifo").c_str(), 0600);
        fs::create_symlink("/dev/zero", dir / "zero");
        fs::create_symlink(dir / "valid", dir / "link");
        for (const char* name : {"valid", "empty", "link"}) files.push_back({name, at(name), true});
        for (const char* name : {"oversize", "directory", "fifo", "zero", "missing"})
            files.push_back({name, at(name), false});
    }
    ~HostileFiles() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Runs f; when it has not returned within the limit (a reader blocked on
    // the FIFO) the FIFO gets a writer that closes at once, so that the reader
    // sees its end and the test goes on to fail instead of hanging.
    template <class F>
    bool finishesWithin(F f, std::chrono::seconds limit = std::chrono::seconds(10)) const {
        auto run = std::async(std::launch::async, f);
        if (run.wait_for(limit) == std::future_status::ready) return true;
        const int fd = ::open(at("fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        run.wait();
        return false;
    }

    std::vector<HostileFile> files;

  private:
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::filesystem::path dir;
};
