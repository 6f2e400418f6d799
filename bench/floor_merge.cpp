// The least work the builder's design allows, in raw POSIX calls, for the
// benchmark to compare against: the output truncated, then for each listed
// file one open, fstat, one read into a fresh buffer and a close, and the
// output opened for appending, written once and closed; at the end the data
// area read back whole with one read and written once, after the header and
// directory, into the truncated output. Not a product tool.
//
//   floor_merge INPUT_FOLDER/ NAMES_FILE OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void appendNumber(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xFF));
}

// Reads a whole file into a fresh buffer; null on failure.
char* load(const std::string& path, size_t& size) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat info;
    if (fd < 0) return nullptr;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return nullptr;
    }
    size = static_cast<size_t>(info.st_size);
    char* bytes = new char[size];
    const bool ok = read(fd, bytes, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!ok) {
        delete[] bytes;
        return nullptr;
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_merge INPUT_FOLDER/ NAMES_FILE OUTPUT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const char* output = argv[3];
    std::vector<std::string> names;
    std::ifstream list(argv[2]);
    for (std::string name; list >> name;) names.push_back(name);

    uint32_t dataOffset = 24;
    for (const std::string& name : names) dataOffset += uint32_t(name.size()) + 21;

    int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 1;
    close(fd);
    std::vector<uint32_t> offsets, lengths;
    uint32_t running = dataOffset;
    for (const std::string& name : names) {
        size_t size = 0;
        char* bytes = load(folder + name, size);
        if (bytes == nullptr) return 1;
        fd = open(output, O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size)) return 1;
        close(fd);
        delete[] bytes;
        offsets.push_back(running);
        lengths.push_back(uint32_t(size));
        running += uint32_t(size);
    }

    std::string front = "PACK";
    appendNumber(front, running);
    appendNumber(front, 0);
    appendNumber(front, dataOffset);
    appendNumber(front, uint32_t(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        front += names[i];
        front.push_back('\0');
        appendNumber(front, 0);
        appendNumber(front, offsets[i]);
        appendNumber(front, lengths[i]);
        appendNumber(front, 0);
        appendNumber(front, 0);
    }
    appendNumber(front, 0);

    size_t size = 0;
    char* data = load(output, size);
    if (data == nullptr) return 1;
    fd = open(output, O_WRONLY | O_TRUNC);
    if (fd < 0) return 1;
    struct iovec parts[2] = {{front.data(), front.size()}, {data, size}};
    if (writev(fd, parts, 2) != static_cast<ssize_t>(front.size() + size)) return 1;
    close(fd);
    delete[] data;
    return 0;
}
