// The floor of packing many small files, for the benchmark: what no packer
// can do without on Linux. Each input is opened, read with one read() and
// closed; the bytes are gathered into writes of 1 MiB, written front to back
// into one file. With several threads, each gathers blocks of consecutive
// inputs and writes them in their turn. Nothing is checked, nothing else is
// written: no header, no directory, no list.
//
//   floor_merge <folder/> <names> <output> <threads>
//
// <names> holds one input name a line, found in <folder/>. The inputs are
// taken to be of about the size of the first one (one stat, for the number
// of inputs that fill 1 MiB).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <folder/> <names> <output> <threads>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<std::string> paths;
    {
        std::ifstream names(argv[2]);
        for (std::string name; std::getline(names, name);) paths.push_back(folder + name);
    }
    const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[4])));
    const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0 || paths.empty()) return 1;
    constexpr std::size_t kWrite = 1u << 20;
    struct stat first {};
    if (::stat(paths[0].c_str(), &first) != 0) return 1;
    const std::size_t size = first.st_size > 0 ? static_cast<std::size_t>(first.st_size) : 1;
    const std::size_t perBlock = std::max<std::size_t>(1, kWrite / size);
    const std::size_t blocks = (paths.size() + perBlock - 1) / perBlock;

    std::mutex mutex;
    std::condition_variable turnMoved;
    std::size_t turn = 0;  // the block to be written next
    bool failed = false;
    auto gather = [&](unsigned thread) {
        std::vector<char> buffer(std::max(kWrite, size));
        for (std::size_t block = thread; block < blocks; block += threads) {
            std::size_t used = 0;
            const std::size_t last = std::min(paths.size(), (block + 1) * perBlock);
            for (std::size_t i = block * perBlock; i < last; ++i) {
                const int in = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
                const ssize_t got = ::read(in, buffer.data() + used, buffer.size() - used);
                ::close(in);
                if (got > 0) used += static_cast<std::size_t>(got);
            }
            std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
            if (threads > 1) {
                lock.lock();
                turnMoved.wait(lock, [&] { return turn == block; });
            }
            if (::write(out, buffer.data(), used) != static_cast<ssize_t>(used)) failed = true;
            if (threads > 1) {
                ++turn;
                turnMoved.notify_all();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(gather, t);
    gather(0);
    for (std::thread& helper : helpers) helper.join();
    return ::close(out) == 0 && !failed ? 0 : 1;
}
