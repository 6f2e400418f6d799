#include "binfile.h"

#include "paths.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>

namespace {

constexpr uint64_t kLimit = UINT32_MAX;  // sizes and positions are 32-bit

void loadError(const std::string& path, const std::string& reason) {
    std::cout << "ERROR: Could not load file '" << path << "': " << reason << "\n";
}

}  // namespace

binfile::~binfile() { close(); }

bool binfile::open(const std::string& filePath, uint32_t start, uint32_t length) {
    std::ifstream in(filePath, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        // Windows refuses to open a folder as a stream; say what it is.
        if (isFolder(filePath)) {
            loadError(filePath, "it is a folder");
        } else {
            std::cout << "ERROR: Could not open file '" << filePath << "'\n";
        }
        return false;
    }
    // One stat gives the length of a non-empty regular file, which saves the
    // folder test and three seeks per load. Anything else (a folder, a device,
    // a pseudo-file that reports no length) is measured by seeking to its end.
    std::error_code statError;
    const std::uintmax_t statLength = std::filesystem::file_size(filePath, statError);
    const bool measured = !statError && statLength != 0 && statLength <= kLimit;
    // A folder opens as a stream on some systems; its "size" means nothing.
    if (!measured && isFolder(filePath)) {
        loadError(filePath, "it is a folder");
        return false;
    }
    std::streamoff end = static_cast<std::streamoff>(statLength);
    if (!measured) {
        in.seekg(0, std::ios::end);
        end = in.tellg();
    }
    if (!in || end < 0) {
        loadError(filePath, "its size could not be determined");
        return false;
    }
    const uint64_t fileLength = static_cast<uint64_t>(end);
    if (fileLength > kLimit) {
        loadError(filePath, "it is " + std::to_string(fileLength) +
                                " bytes long, more than the limit of 4294967295 bytes");
        return false;
    }
    if (length > fileLength) {
        std::cout << "ERROR: Requested real length " << length
                  << " would be beyond the end of the file. (file length is " << fileLength
                  << ")\n";
        return false;
    }
    const uint64_t count = length != 0 ? length : fileLength;
    if (start + count > fileLength) {
        loadError(filePath, "the requested " + std::to_string(count) + " bytes from position " +
                                std::to_string(start) +
                                " would be beyond the end of the file (file length is " +
                                std::to_string(fileLength) + ")");
        return false;
    }
    if (!measured || start != 0) {
        in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
    }

    char* fresh = new (std::nothrow) char[count];
    if (fresh == nullptr) {
        loadError(filePath, "not enough memory for " + std::to_string(count) + " bytes");
        return false;
    }
    in.read(fresh, static_cast<std::streamsize>(count));
    const uint64_t got = in.gcount() < 0 ? 0 : static_cast<uint64_t>(in.gcount());
    if (got != count || in.bad()) {
        delete[] fresh;
        loadError(filePath, "read " + std::to_string(got) + " of " + std::to_string(count) +
                                " bytes");
        return false;
    }

    // Only a complete load replaces what was held.
    close();
    buffer = fresh;
    bufferSize = static_cast<uint32_t>(count);
    path = filePath;
    return true;
}

bool binfile::save(const std::string& target, uint32_t start, uint32_t length) const {
    if (buffer == nullptr) {
        return false;
    }
    const std::string& where = target.empty() ? path : target;
    const uint64_t count = length != 0 ? length : bufferSize;
    if (static_cast<uint64_t>(start) + count > bufferSize) {
        std::cout << "ERROR: Could not save file '" << where << "': bytes " << start << " to "
                  << static_cast<uint64_t>(start) + count << " lie beyond the " << bufferSize
                  << " bytes held\n";
        return false;
    }
    std::ofstream out(where, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out.is_open()) {
        out.write(buffer + start, static_cast<std::streamsize>(count));
        out.close();
        if (!out.fail()) {
            return true;
        }
    }
    std::cout << "ERROR: Could not save file '" << where << "'\n";
    return false;
}

void binfile::close() {
    if (buffer == nullptr) {
        return;
    }
    delete[] buffer;
    buffer = nullptr;
    bufferSize = 0;
    path.clear();
}
