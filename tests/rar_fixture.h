// RAR archives and sets made at test time with the rar tool, for jobs over them.
#ifndef QUARVEL_TESTS_RAR_FIXTURE_H
#define QUARVEL_TESTS_RAR_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"

// Debian 12's rar no longer writes RAR 4 archives or old-style volume names;
// Debian 11's does. It is fetched once into a cache, never installed.
inline const std::string& oldRar()
{
    static const std::string path = [] {
        std::string script = std::string(QUARVEL_SOURCE_DIR) + "/scripts/fetch-old-rar.sh";
        FILE* out = popen(("'" + script + "' 2>/dev/null").c_str(), "r");
        if (!out)
            return std::string();
        char line[4096] = {};
        const bool got = fgets(line, sizeof line, out) != nullptr;
        const int status = pclose(out);
        std::string binary = got && status == 0 ? std::string(line) : std::string();
        while (!binary.empty() && (binary.back() == '\n' || binary.back() == '\r'))
            binary.pop_back();
        return binary;
    }();
    return path;
}

#define REQUIRE_OLD_RAR()                                                                                     \
    if (oldRar().empty())                                                                                     \
    GTEST_SKIP() << "Debian 11's rar (for RAR 4 and old-style volume names) cannot be had on this machine"

// A payload that does not compress, so that volume sizes are predictable.
inline std::string noise(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<char>(seed >> 16);
    }
    return data;
}

inline const std::string BigPayload = noise(300000, 7);

class RarTest : public JobTest
{
protected:
    // Makes an archive (or a set, with -v) of big.bin and d/a.txt, in that order, with a rar tool.
    void makeRar(const std::string& archive, const std::string& options, const std::string& tool = "rar")
    {
        TempDir stage;
        writeFile(stage / "big.bin", BigPayload);
        writeFile(stage / "d/a.txt", "hello");
        run(stage.path(), "'" + tool + "' a -idq -r -m0 " + options + " '" + archive + "' big.bin d");
    }

    void expectExtracted(const std::string& dir)
    {
        EXPECT_EQ(readFile(dir + "big.bin"), BigPayload);
        EXPECT_EQ(readFile(dir + "d/a.txt"), "hello");
    }

    std::vector<std::string> sourceNames() { return treeOf(src.path()); }

    void deleteSourcesAlways()
    {
        cfg.DeleteSrcAfterUnpacking = true;
        cfg.KeepSrcIfNoSfv = false;
    }
};

#endif
