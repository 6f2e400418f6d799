// --help and --version on the three programs, run as real processes in a
// scratch folder: each is answered on standard output with status 0 only when
// it is the one argument, and every other command line, lookalikes included,
// runs exactly as it would with an ordinary name in the same place.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

struct Tool {
    const char* name;
    const char* exe;
    std::size_t operands;              // how many arguments a normal run takes at most
    std::vector<std::string> options;  // as --help names them
};

const Tool kTools[] = {
    {"arcsplit", ARCSPLIT_EXE, 2, {"-p, --parents"}},
    {"arcmerge", ARCMERGE_EXE, 3, {}},
    {"arclist", ARCLIST_EXE, 2, {}},
};

void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.name; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

// The operand names of a usage line, "<...>" each, or "[<...>]" for one that
// may be left out.
std::vector<std::string> operandNames(const std::string& usage) {
    std::vector<std::string> names;
    for (std::size_t open = usage.find('<'); open != std::string::npos;
         open = usage.find('<', open + 1)) {
        const bool optional = open > 0 && usage[open - 1] == '[';
        const std::size_t from = optional ? open - 1 : open;
        names.push_back(usage.substr(from, usage.find('>', open) + (optional ? 2 : 1) - from));
    }
    return names;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class HelpAndVersion : public ::testing::TestWithParam<Tool> {};

TEST_P(HelpAndVersion, AloneTheyAreAnsweredOnStandardOutputWithStatus0) {
    const Tool& tool = GetParam();
    TempDir dir;
    const RunResult usage = run(tool.exe, {}, dir.path());
    ASSERT_EQ(usage.exitCode, 255);
    ASSERT_EQ(lines(usage.out).size(), 1u) << usage.out;
    const std::vector<std::string> names = operandNames(usage.out);
    ASSERT_EQ(names.size(), tool.operands) << usage.out;

    // The usage line that a wrong count prints, then one line per operand
    // and per option, each naming it first.
    const RunResult help = run(tool.exe, {"--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    const std::vector<std::string> helpLines = lines(help.out);
    ASSERT_EQ(helpLines.size(), tool.operands + tool.options.size() + 3) << help.out;
    EXPECT_EQ(helpLines[0] + "\n", usage.out);
    std::vector<std::string> described = names;
    described.insert(described.end(), tool.options.begin(), tool.options.end());
    described.push_back("--help");
    described.push_back("--version");
    for (std::size_t i = 0; i < described.size(); ++i) {
        const std::string& line = helpLines[i + 1];
        EXPECT_EQ(line.rfind("  " + described[i] + "  ", 0), 0u) << line;
        EXPECT_NE(line.find_first_not_of(' ', described[i].size() + 2), std::string::npos)
            << "no summary: " << line;
    }

    const RunResult version = run(tool.exe, {"--version"}, dir.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string(tool.name) + " (arctools) " ARCTOOLS_VERSION "\n");

    EXPECT_TRUE(listFolder(dir.path()).empty());
}

// Lookalike options, and the real ones with any other argument count, are
// what they always were: names or a wrong count. Each run is compared with
// the same run where the option's place holds an ordinary name that does
// not exist.
TEST_P(HelpAndVersion, EveryOtherCommandLineRunsAsBefore) {
    const Tool& tool = GetParam();
    const std::string plain = "missing";
    for (const std::string option : {"--help", "--version", "-h", "-V", "--HELP", "--help=1",
                                     "--ver", "help", "-P", "-pp", "--parent", "--parents=1"}) {
        SCOPED_TRACE(option);
        std::vector<std::vector<std::string>> commandLines;
        // A full command line with the option as its first operand, when it
        // is not the real option alone.
        std::vector<std::string> full(tool.operands, "out/");
        full[0] = option;
        if (!(tool.operands == 1 && (option == "--help" || option == "--version"))) {
            commandLines.push_back(full);
        }
        // One argument too many.
        full.push_back("extra");
        commandLines.push_back(full);
        for (const std::vector<std::string>& args : commandLines) {
            std::vector<std::string> plainArgs = args;
            plainArgs[0] = plain;
            TempDir dir;
            const RunResult expected = run(tool.exe, plainArgs, dir.path());
            TempDir optionDir;
            const RunResult got = run(tool.exe, args, optionDir.path());
            EXPECT_EQ(got.out, replaceAll(expected.out, plain, option)) << args.size() << " args";
            EXPECT_EQ(got.exitCode, expected.exitCode);
            EXPECT_EQ(got.exitCode, 255);
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(listFolder(optionDir.path()), listFolder(dir.path()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, HelpAndVersion, ::testing::ValuesIn(kTools),
                         [](const ::testing::TestParamInfo<Tool>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
