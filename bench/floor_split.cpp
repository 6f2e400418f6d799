// The least work the extractor's design allows, in raw POSIX calls, for the
// benchmark to compare against: the archive read whole with one read into one
// buffer, then for each entry with data one create-or-truncate open, one write
// straight from that buffer and one close, and the file list written at the
// end. No checks beyond what a well-formed archive needs; not a product tool.
//
//   floor_split ARCHIVE OUTPUT_FOLDER/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint32_t number(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool writeWhole(const std::string& path, const char* bytes, size_t count) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    const bool ok = write(fd, bytes, count) == static_cast<ssize_t>(count);
    return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_split ARCHIVE OUTPUT_FOLDER/\n");
        return 2;
    }
    const std::string folder = argv[2];
    const int fd = open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return 1;
    const size_t size = static_cast<size_t>(info.st_size);
    char* archive = new char[size];
    if (read(fd, archive, size) != static_cast<ssize_t>(size)) return 1;
    close(fd);

    const uint32_t count = number(archive + 16);
    const char* pos = archive + 20;
    std::string list;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name(pos);
        pos += name.size() + 1;
        const uint32_t offset = number(pos + 4);
        const uint32_t length = number(pos + 8);
        list += name + ' ' + std::to_string(number(pos)) + ' ' + std::to_string(number(pos + 12)) +
                ' ' + std::to_string(number(pos + 16)) + '\n';
        pos += 20;
        if (offset != 0 && length != 0 && !writeWhole(folder + name, archive + offset, length)) {
            return 1;
        }
    }
    if (!writeWhole(folder + "FileList.txt", list.data(), list.size())) return 1;
    delete[] archive;
    return 0;
}
