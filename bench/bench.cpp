// bench.cpp - the conversion's compute costs, in bytes per second: the CRC-32 beside zlib's
// in the same run, and a maximal map converted in memory, without the disk.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "convert.h"
#include "crc32.h"
#include "mapgen.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;

std::vector<std::uint8_t> PatternBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  mapgen::FillPattern(bytes.data(), bytes.size(), 1);
  return bytes;
}

void BM_CRC32(benchmark::State& state) {
  const std::vector<std::uint8_t> data = PatternBytes(kMiB);
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(mapup6::CRC32(data.data(), static_cast<mapup6::slong>(data.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CRC32);

// Each method on its own, for the portable paths that other CPUs take.
template <mapup6::Crc32Method method>
void BM_CRC32With(benchmark::State& state) {
  if (!mapup6::Crc32Supported(method)) return state.SkipWithError("not supported here");
  const std::vector<std::uint8_t> data = PatternBytes(kMiB);
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(
        mapup6::CRC32With(method, data.data(), static_cast<mapup6::slong>(data.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CRC32With<mapup6::Crc32Method::kFoldedWide>)->Name("BM_CRC32/folded-wide");
BENCHMARK(BM_CRC32With<mapup6::Crc32Method::kFolded>)->Name("BM_CRC32/folded");
BENCHMARK(BM_CRC32With<mapup6::Crc32Method::kSliced>)->Name("BM_CRC32/sliced");
BENCHMARK(BM_CRC32With<mapup6::Crc32Method::kBytewise>)->Name("BM_CRC32/bytewise");

void BM_ZlibCrc32(benchmark::State& state) {
  const std::vector<std::uint8_t> data = PatternBytes(kMiB);
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibCrc32);

// Records, fixups, output size and CRC of the largest map there is; bytes are the input's.
void BM_ConvertMaximalMap(benchmark::State& state) {
  std::vector<std::uint8_t> image = mapgen::MaximalMap(2).Image();
  mapup6::MapImage out;  // reused from map to map, as the driver does
  for ([[maybe_unused]] auto _ : state) {
    const mapup6::Conversion result =
        mapup6::ConvertImage(image.data(), static_cast<mapup6::slong>(image.size()), out);
    if (result != mapup6::Conversion::kConverted) state.SkipWithError("did not convert");
    benchmark::DoNotOptimize(out.bytes.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ConvertMaximalMap);

}  // namespace

BENCHMARK_MAIN();
