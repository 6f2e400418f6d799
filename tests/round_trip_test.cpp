// Round trip through the real programs: a folder and its list are packed by
// arcmerge, unpacked by arcsplit into a fresh folder and packed again. The two
// archives, the two lists and the files must match byte for byte. Folders are
// generated from fixed seeds, so every run checks the same cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

// A sanitizer build starts each program some 20 times slower (mostly the leak
// check at exit); it gets fewer folders per seed, the plain build all of them.
#if defined(__SANITIZE_ADDRESS__)
#define ROUND_TRIP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROUND_TRIP_SANITIZED 1
#endif
#endif

namespace {

#ifdef ROUND_TRIP_SANITIZED
constexpr int kFoldersPerSeed = 15;
#else
constexpr int kFoldersPerSeed = 50;
#endif

// SplitMix64: small, and the same sequence on every platform and library.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

std::string adding(const std::string& name) { return "Adding file " + name + " to archive\n"; }

// One listed entry of a generated folder.
struct Entry {
    std::string name;  // as stored: spaces are spaces
    std::string data;
    uint32_t opaque[3] = {0, 0, 0};
    bool absent = false;  // listed, but no file in the folder
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Names a file system on any supported platform can hold as given: no
// separator, no "~", single spaces inside only, no trailing dot, no name
// reserved by Windows, and no clash with the list itself or, ignoring case,
// with another name.
class NameMaker {
public:
    std::string make(Rng& rng) {
        static const std::string kChars = "abcdefghijklmnopqrstuvwxyz0123456789._-";
        for (;;) {
            std::string name;
            const uint32_t length = 1 + rng.below(rng.chance(10) ? 60 : 12);
            for (uint32_t i = 0; i < length; ++i) {
                const bool space = i > 0 && i + 1 < length && name.back() != ' ' && rng.chance(15);
                name += space ? ' ' : kChars[rng.below(static_cast<uint32_t>(kChars.size()))];
            }
            if (acceptable(name) && used_.insert(lower(name)).second) return name;
        }
    }

private:
    static bool acceptable(const std::string& name) {
        static const std::set<std::string> kReserved = {
            "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
            "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
        if (name.back() == '.' || name.back() == ' ') return false;  // also excludes "." and ".."
        const std::string stem = lower(name.substr(0, name.find('.')));
        return kReserved.count(stem) == 0 && lower(name) != "filelist.txt";
    }

    std::set<std::string> used_;
};

uint32_t carriedValue(Rng& rng) {
    static const uint32_t kEdges[] = {0u,          1u,          255u,        256u,
                                      65535u,      2147483647u, 2147483648u, 4294967294u,
                                      4294967295u};
    if (rng.chance(40)) return kEdges[rng.below(sizeof kEdges / sizeof kEdges[0])];
    return static_cast<uint32_t>(rng.next());
}

std::string listOf(const std::vector<Entry>& entries) {
    std::string list;
    for (const Entry& e : entries) {
        std::string escaped = e.name;
        std::replace(escaped.begin(), escaped.end(), ' ', '~');
        list += escaped + " " + std::to_string(e.opaque[0]) + " " + std::to_string(e.opaque[1]) +
                " " + std::to_string(e.opaque[2]) + "\n";
    }
    return list;
}

std::string expectedArchive(const std::vector<Entry>& entries) {
    std::vector<FixtureEntry> fixture;
    for (const Entry& e : entries) {
        fixture.push_back({e.name, e.data, e.opaque[0], e.opaque[1], e.opaque[2], e.absent});
    }
    return buildArchive(fixture);
}

std::string mergeOutput(const std::string& folder, const std::vector<Entry>& entries) {
    std::string out = "Opened file " + folder + "FileList.txt\n";
    for (const Entry& e : entries) {
        out += adding(e.name);
        if (e.absent) out += "ERROR: Could not open file '" + folder + e.name + "'\n";
    }
    return out;
}

std::string splitOutput(const std::string& archive, const std::vector<Entry>& entries) {
    std::string out = "Opened file " + archive + "\n";
    for (const Entry& e : entries) {
        if (!e.absent) out += "Extracting: " + e.name + "\n";
    }
    return out;
}

// What the generator produced over a whole seed, to show that the cases the
// property is about were really exercised.
struct Coverage {
    std::array<bool, 256> bytes{};
    int absent = 0;
    int duplicates = 0;
    int spacedNames = 0;
    bool maxValue = false;
};

// A random folder: entries with data (never empty: an empty file comes back as
// an entry without data), entries whose file is absent, and names listed twice.
std::vector<Entry> generate(Rng& rng, Coverage& seen) {
    NameMaker names;
    std::vector<Entry> entries;
    const uint32_t count = rng.chance(5) ? 0 : 1 + rng.below(8);
    for (uint32_t i = 0; i < count; ++i) {
        Entry e;
        const uint32_t kind = rng.below(100);
        std::vector<const Entry*> withData;
        for (const Entry& earlier : entries) {
            if (!earlier.absent) withData.push_back(&earlier);
        }
        if (kind < 8 && !withData.empty()) {
            const Entry& twin = *withData[rng.below(static_cast<uint32_t>(withData.size()))];
            e.name = twin.name;
            e.data = twin.data;
            ++seen.duplicates;
        } else {
            e.name = names.make(rng);
            e.absent = kind >= 8 && kind < 22;
            if (e.absent) {
                ++seen.absent;
            } else {
                const uint32_t size = 1 + rng.below(rng.chance(10) ? 700 : 48);
                for (uint32_t b = 0; b < size; ++b) e.data += static_cast<char>(rng.below(256));
            }
        }
        for (uint32_t& value : e.opaque) {
            value = carriedValue(rng);
            if (value == 4294967295u) seen.maxValue = true;
        }
        if (e.name.find(' ') != std::string::npos) ++seen.spacedNames;
        for (unsigned char c : e.data) seen.bytes[c] = true;
        entries.push_back(e);
    }
    return entries;
}

void expectRun(const RunResult& result, const std::string& out) {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
}

// Packs src/, unpacks into split/, packs split/ again, and checks every step.
void roundTrip(const std::vector<Entry>& entries) {
    TempDir dir;
    std::filesystem::create_directory(dir / "src");
    std::filesystem::create_directory(dir / "split");
    std::set<std::string> present = {"FileList.txt"};
    for (const Entry& e : entries) {
        if (e.absent) continue;
        writeBytes(dir / ("src/" + e.name), e.data);
        present.insert(e.name);
    }
    const std::string list = listOf(entries);
    writeBytes(dir / "src/FileList.txt", list);

    expectRun(runArcmerge({"src/", "FileList.txt", "first.pac"}, dir.path()),
              mergeOutput("src/", entries));
    const std::string first = readBytes(dir / "first.pac");
    ASSERT_EQ(first, expectedArchive(entries));

    expectRun(runArcsplit({"first.pac", "split/"}, dir.path()), splitOutput("first.pac", entries));
    EXPECT_EQ(readBytes(dir / "split/FileList.txt"), textFileBytes(list));
    EXPECT_EQ(listFolder(dir / "split"), std::vector<std::string>(present.begin(), present.end()));
    for (const Entry& e : entries) {
        if (e.absent) continue;
        EXPECT_EQ(readBytes(dir / ("split/" + e.name)), e.data) << e.name;
    }

    expectRun(runArcmerge({"split/", "FileList.txt", "second.pac"}, dir.path()),
              mergeOutput("split/", entries));
    EXPECT_EQ(readBytes(dir / "second.pac"), first);
}

class RoundTrip : public ::testing::TestWithParam<uint64_t> {};

// 4 seeds of 50 folders each: 200 folders, 600 program runs. The first folder
// of every seed has an empty list.
TEST_P(RoundTrip, RepackedArchiveIsIdentical) {
    Rng rng(GetParam());
    Coverage seen;
    for (int iteration = 0; iteration < kFoldersPerSeed; ++iteration) {
        const std::vector<Entry> entries =
            iteration == 0 ? std::vector<Entry>() : generate(rng, seen);
        SCOPED_TRACE("seed " + std::to_string(GetParam()) + ", iteration " +
                     std::to_string(iteration) + ", list:\n" + listOf(entries));
        roundTrip(entries);
        if (::testing::Test::HasFailure()) return;  // one reported folder is enough
    }
    EXPECT_TRUE(std::all_of(seen.bytes.begin(), seen.bytes.end(), [](bool b) { return b; }));
    EXPECT_GT(seen.absent, 0);
    EXPECT_GT(seen.duplicates, 0);
    EXPECT_GT(seen.spacedNames, 0);
    EXPECT_TRUE(seen.maxValue);
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, RoundTrip, ::testing::Values(1u, 2u, 3u, 20240601u));

// An entry made from an empty file is added with the running offset and length
// 0, but arcsplit has no data to write for it, so the repacked archive holds
// it as an entry without data (offset 0). That is why the identity above
// leaves empty files out.
TEST(RoundTripEmptyFile, ComesBackAsAnEntryWithoutData) {
    TempDir dir;
    std::filesystem::create_directory(dir / "src");
    std::filesystem::create_directory(dir / "split");
    writeBytes(dir / "src/a.bin", "abc");
    writeBytes(dir / "src/empty one", "");
    writeBytes(dir / "src/b.bin", "de");
    writeBytes(dir / "src/FileList.txt",
               "a.bin 1 2 3\nempty~one 4 5 6\nb.bin 7 8 9\nempty~one 0 0 4294967295\n");

    expectRun(runArcmerge({"src/", "FileList.txt", "first.pac"}, dir.path()),
              "Opened file src/FileList.txt\n" + adding("a.bin") + adding("empty one") +
                  adding("b.bin") + adding("empty one"));
    // dataOffset = 24 + 2 * (5 + 21) + 2 * (9 + 21) = 136
    EXPECT_EQ(readBytes(dir / "first.pac"),
              rawHeader(141, 0, 136, 4) + rawEntry("a.bin", 1, 136, 3, 2, 3) +
                  rawEntry("empty one", 4, 139, 0, 5, 6) + rawEntry("b.bin", 7, 139, 2, 8, 9) +
                  rawEntry("empty one", 0, 141, 0, 0, 4294967295u) + le32(0) + "abcde");

    expectRun(runArcsplit({"first.pac", "split/"}, dir.path()),
              "Opened file first.pac\nExtracting: a.bin\nExtracting: b.bin\n");
    EXPECT_EQ(listFolder(dir / "split"),
              (std::vector<std::string>{"FileList.txt", "a.bin", "b.bin"}));
    EXPECT_EQ(readBytes(dir / "split/FileList.txt"),
              textFileBytes(readBytes(dir / "src/FileList.txt")));

    const std::string missing = "ERROR: Could not open file 'split/empty one'\n";
    expectRun(runArcmerge({"split/", "FileList.txt", "second.pac"}, dir.path()),
              "Opened file split/FileList.txt\n" + adding("a.bin") + adding("empty one") +
                  missing + adding("b.bin") + adding("empty one") + missing);
    EXPECT_EQ(readBytes(dir / "second.pac"),
              rawHeader(141, 0, 136, 4) + rawEntry("a.bin", 1, 136, 3, 2, 3) +
                  rawEntry("empty one", 4, 0, 0, 5, 6) + rawEntry("b.bin", 7, 139, 2, 8, 9) +
                  rawEntry("empty one", 0, 0, 0, 0, 4294967295u) + le32(0) + "abcde");
}

// The archive format puts no limit on a name, and an entry without data never
// becomes a file, so its name may be longer than any file name the folder
// could hold. Such a file cannot exist: repacking must treat it as absent, as
// for any other entry without data, and succeed.
TEST(RoundTripEntryWithoutData, NameLongerThanAFileNameSurvivesRepacking) {
    TempDir dir;
    std::filesystem::create_directory(dir / "split");
    const std::string longName(300, 'z');
    const std::string archive = buildArchive(
        {{"a.bin", "abc", 1, 2, 3}, {longName, "", 4, 5, 6, true}, {"b.bin", "de", 7, 8, 9}});
    writeBytes(dir / "first.pac", archive);

    expectRun(runArcsplit({"first.pac", "split/"}, dir.path()),
              "Opened file first.pac\nExtracting: a.bin\nExtracting: b.bin\n");
    EXPECT_EQ(readBytes(dir / "split/FileList.txt"),
              textFileBytes("a.bin 1 2 3\n" + longName + " 4 5 6\nb.bin 7 8 9\n"));

    expectRun(runArcmerge({"split/", "FileList.txt", "second.pac"}, dir.path()),
              "Opened file split/FileList.txt\n" + adding("a.bin") + adding(longName) +
                  "ERROR: Could not open file 'split/" + longName + "'\n" + adding("b.bin"));
    EXPECT_EQ(readBytes(dir / "second.pac"), archive);
}

}  // namespace
