// Throughput of each CRC-32 routine over a buffer larger than the caches close to the core.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "sfv/wxSFV.h"

namespace
{
using CrcRoutine = uint32_t (*)(const void*, size_t, uint32_t);

// Filled once, on the first call, and handed out by reference afterwards, so the routines all hash
// the same 4 MiB.
const std::vector<unsigned char>& sampleData()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(4 << 20);
        // The standard fixes what mt19937 yields for a given seed, so separate runs hash equal
        // bytes.
        std::mt19937 random(42);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
        return bytes;
    }();
    return data;
}

void crcThroughput(benchmark::State& state, CrcRoutine routine)
{
    // Fetched before the timed loop, so filling the buffer on the first call is not measured.
    const auto& data = sampleData();
    // The checksum is not used further; DoNotOptimize keeps the compiler from dropping the call.
    for (auto _ : state)
        benchmark::DoNotOptimize(routine(data.data(), data.size(), 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
}

BENCHMARK_CAPTURE(crcThroughput, bitwise, crc32_bitwise);
BENCHMARK_CAPTURE(crcThroughput, halfbyte, crc32_halfbyte);
BENCHMARK_CAPTURE(crcThroughput, 1byte, crc32_1byte);
BENCHMARK_CAPTURE(crcThroughput, 4bytes, crc32_4bytes);
BENCHMARK_CAPTURE(crcThroughput, 8bytes, crc32_8bytes);
BENCHMARK_CAPTURE(crcThroughput, fast, crc32_fast);
BENCHMARK_CAPTURE(crcThroughput, isal, crc32_isal);
