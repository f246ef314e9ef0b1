// The choice of engines: among the candidates of given CPU features, each
// passing its self-test, with its trial's lines; the scrypt lanes that fit
// the memory; and a choice made while another thread scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <syslog.h>
#include <thread>
#include <vector>

#include "hash/cpu_features.h"
#include "hash/engine_choice.h"
#include "hash/engine_selftest.h"
#include "hash/engines.h"
#include "hash/scan.h"
#include "hash/scrypt_fit.h"
#include "hash_oracle.h"
#include "support.h"

namespace {

using hash::Algo;

bool runs_here(uint32_t needs)
{
    return (needs & hash::cpu_features()) == needs;
}

// The candidates of a registry under features, in table order.
template <class List>
std::vector<std::string> candidates(const List &list, uint32_t features)
{
    std::vector<std::string> out;
    for (const auto &e : list)
        if ((e.needs & features) == e.needs)
            out.push_back(e.name);
    return out;
}

// Under each feature set (subsets of this machine's): every candidate is
// in the trial's -D lines and only those; the chosen engines are among
// them and pass their self-tests; no engine of this build fails, so there
// are no warnings; the last line names the choice and the features.
TEST(SelectEngines, ChoosesAmongTheCandidatesOfTheGivenFeatures)
{
    const uint32_t cpu = hash::cpu_features();
    const uint32_t sets[] = {
        cpu,
        0,
        cpu & (hash::CPU_SSE2 | hash::CPU_SSSE3 | hash::CPU_SSE41),
        cpu & ~(hash::CPU_AVX512F | hash::CPU_AVX512BW | hash::CPU_AVX512VL | hash::CPU_SHA),
    };
    for (uint32_t features : sets) {
        SCOPED_TRACE(hash::cpu_features_string(features));
        for (Algo algo : {Algo::scrypt, Algo::sha256d}) {
            hash::EngineChoice c = hash::select_engines(features, algo, algo == Algo::scrypt ? 32 : 1024);
            ASSERT_TRUE(c.ok);
            ASSERT_NE(c.sha256d, nullptr);
            ASSERT_NE(c.scrypt, nullptr);
            EXPECT_EQ(c.sha256d->needs & ~features, 0u) << c.sha256d->name;
            EXPECT_EQ(c.scrypt->needs & ~features, 0u) << c.scrypt->name;
            EXPECT_FALSE(hash::selftest(*c.sha256d));
            EXPECT_FALSE(hash::selftest(*c.scrypt));
            ASSERT_EQ(c.lines.size(), 3u);
            for (const auto &l : c.lines)
                EXPECT_EQ(l.prio, LOG_DEBUG) << l.text;
            const std::string nonces = "DEBUG: hash engine trial, nonces per second: ";
            const std::string hashes = "DEBUG: hash engine trial, hashes per second: ";
            EXPECT_EQ(c.lines[0].text.rfind(nonces, 0), 0u) << c.lines[0].text;
            EXPECT_EQ(c.lines[1].text.rfind(hashes, 0), 0u) << c.lines[1].text;
            // "name rate, name rate, ...": the names in table order.
            auto names_in = [](const std::string &line, size_t from) {
                std::vector<std::string> out;
                std::istringstream s(line.substr(from));
                std::string name, rate;
                while (s >> name >> rate)
                    out.push_back(name);
                return out;
            };
            EXPECT_EQ(names_in(c.lines[0].text, nonces.size()), candidates(hash::sha256d_engines(), features));
            EXPECT_EQ(names_in(c.lines[1].text, hashes.size()), candidates(hash::scrypt_engines(), features));
            EXPECT_EQ(c.lines[2].text, std::string("DEBUG: hash engines ") + c.sha256d->name + " and " +
                                           c.scrypt->name + " (CPU: " + hash::cpu_features_string(features) + ")");
        }
    }
}

TEST(SelectEngines, NoFeaturesLeaveOnlyTheReferences)
{
    hash::EngineChoice c = hash::select_engines(0, Algo::scrypt, 1024);
    ASSERT_TRUE(c.ok);
    EXPECT_STREQ(c.sha256d->name, "sha256d-ref");
    EXPECT_STREQ(c.scrypt->name, "scrypt-ref");
    ASSERT_FALSE(c.lines.empty());
    EXPECT_NE(c.lines.back().text.find("(CPU: none)"), std::string::npos) << c.lines.back().text;
}

// Mining scrypt, the engine's lanes fit in the memory handed in: the
// fastest engine when it fits, without a word; otherwise one with few
// enough lanes (the one-lane reference when not even two fit), with one
// info line that gives the figures. Mining SHA-256d, the memory is not
// looked at.
TEST(SelectEngines, ScryptLanesFitTheMemory)
{
    constexpr int N = 1 << 20;
    const uint32_t cpu = hash::cpu_features();
    const hash::EngineChoice free_choice = hash::select_engines(cpu, Algo::scrypt, N);
    ASSERT_TRUE(free_choice.ok);
    for (int lanes : {0, 1, 3, 8, 1024}) {
        SCOPED_TRACE(lanes);
        const hash::ScryptMemory memory{2, (64 + 2 * 16) * (uint64_t(1) << 20) +
                                               uint64_t(lanes) * N * 128 * 2 * 4 / 3 + 3};
        ASSERT_EQ(hash::scrypt_lanes_that_fit(N, memory), lanes);
        const hash::EngineChoice c = hash::select_engines(cpu, Algo::scrypt, N, memory);
        ASSERT_TRUE(c.ok);
        EXPECT_LE(c.scrypt->lanes, std::max(lanes, 1)) << c.scrypt->name;
        if (lanes < 4) {
            EXPECT_STREQ(c.scrypt->name, "scrypt-ref");
        }
        std::vector<std::string> info;
        for (const auto &l : c.lines)
            if (l.prio == LOG_INFO)
                info.push_back(l.text);
        if (lanes == 1024) {
            EXPECT_TRUE(info.empty()) << info[0];
            continue;
        }
        // Whether the fastest engine has more than 8 lanes is the trial's
        // to say; with fewer than 4 a faster one has always been left out.
        if (lanes < 4 && free_choice.scrypt->lanes > 1) {
            ASSERT_EQ(info.size(), 1u);
        }
        if (info.empty())
            continue;
        ASSERT_EQ(info.size(), 1u);
        const std::string head = "scrypt N = 1048576 with -t 2: room for " + std::to_string(lanes) +
                                 (lanes == 1 ? " lane" : " lanes") + " per thread in ";
        EXPECT_EQ(info[0].rfind(head, 0), 0u) << info[0];
        EXPECT_NE(info[0].find(std::string(" of free memory; hashing with ") + c.scrypt->name + " (" +
                               std::to_string(c.scrypt->lanes) + (c.scrypt->lanes == 1 ? " lane" : " lanes") +
                               ") instead of "),
                  std::string::npos)
            << info[0];
        const hash::EngineChoice sha = hash::select_engines(cpu, Algo::sha256d, N, memory);
        for (const auto &l : sha.lines)
            EXPECT_NE(l.prio, LOG_INFO) << l.text;
    }
}

// A self-test and a choice touch no state of anyone else's: a thread
// scanning with its own stop flag meanwhile goes on until that flag is
// raised.
TEST(SelectEngines, RunsBesideAScanningThread)
{
    std::atomic<bool> stop{false}, finished{false};
    std::thread miner([&] {
        uint32_t data[32];
        oracle::random_header(data, test_rng());
        data[19] = 0;
        const uint32_t none[8] = {};
        uint64_t done = 0;
        hash::scan_sha256d_ref(hash::Header(data), hash::Target(none), 0xFFFFFFFF, stop, done);
        finished = true;
    });
    std::thread other([] { EXPECT_TRUE(hash::select_engines(hash::cpu_features(), Algo::sha256d, 2).ok); });
    for (const auto &e : hash::scrypt_engines())
        if (runs_here(e.needs)) {
            EXPECT_FALSE(hash::selftest(e)) << e.name;
        }
    other.join();
    EXPECT_FALSE(finished.load()) << "the scanning thread was stopped by someone else";
    stop = true;
    miner.join();
    EXPECT_TRUE(finished.load());
}

}  // namespace
