// The floor of unpacking many small entries, for the benchmark: what no
// unpacker can do without on Linux. The archive's header and directory are
// read with two pread()s; each entry's file is created, given its bytes with
// one copy_file_range() from the archive, and closed. With several threads,
// each takes blocks of 64 consecutive entries in turn. Nothing is checked,
// nothing else is written: no list.
//
//   floor_split <archive> <folder/> <threads>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
    std::string path;
    uint32_t offset;
    uint32_t length;
};

uint32_t number(const unsigned char* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <archive> <folder/> <threads>\n", argv[0]);
        return 2;
    }
    const int archive = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    unsigned char header[20];
    if (archive < 0 || ::pread(archive, header, sizeof header, 0) != sizeof header) return 1;
    const uint32_t dataOffset = number(header + 12);
    const uint32_t count = number(header + 16);
    if (dataOffset < 20) return 1;
    std::vector<unsigned char> directory(dataOffset - 20 + 1, 0);
    if (::pread(archive, directory.data(), dataOffset - 20, 20) != dataOffset - 20) return 1;
    std::vector<Entry> entries;
    const std::string folder = argv[2];
    for (std::size_t at = 0, i = 0; i < count && at + 21 <= dataOffset - 20; ++i) {
        const char* name = reinterpret_cast<const char*>(directory.data() + at);
        const std::size_t length = std::strlen(name);
        at += length + 1;
        entries.push_back({folder + name, number(&directory[at + 4]), number(&directory[at + 8])});
        at += 20;
    }
    const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    constexpr std::size_t kBlock = 64;
    auto unpack = [&] {
        for (;;) {
            const std::size_t first = next.fetch_add(kBlock);
            if (first >= entries.size()) return;
            for (std::size_t i = first; i < entries.size() && i < first + kBlock; ++i) {
                const Entry& entry = entries[i];
                const int file =
                    ::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                loff_t from = entry.offset;
                if (file < 0 || ::copy_file_range(archive, &from, file, nullptr, entry.length, 0) !=
                                    static_cast<ssize_t>(entry.length)) {
                    failed = true;
                }
                ::close(file);
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(unpack);
    unpack();
    for (std::thread& helper : helpers) helper.join();
    return failed ? 1 : 0;
}
