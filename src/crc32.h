// crc32.h - the standard CRC-32 (ISO-HDLC, as in HDLC, Ethernet and zip).
#pragma once

#include "types.h"

namespace mapup6 {

/// The CRC-32 of the `length` bytes at `data`, complemented; 0 when `length` is not positive.
/// Uses the fastest method this CPU supports. The conversion takes a map's CRC in pieces
/// instead, while they are in the cache; the check of a map takes it whole.
ulong CRC32(const void* data, slong length);

/// The CRC-32 of the bytes whose CRC-32 is `crc`, followed by the `length` bytes at `data`:
/// CRC32Continue(CRC32(a, n), b, m) is the CRC-32 of the n + m bytes. `crc` 0 starts afresh.
ulong CRC32Continue(ulong crc, const void* data, slong length);

/// The ways of computing the same CRC: one table lookup per byte; sixteen bytes per step
/// with sixteen tables; carry-less multiplication folding 64 bytes per step (x86 with
/// PCLMULQDQ and SSE4.1); the same on 256-bit lanes, 128 bytes per step (VPCLMULQDQ, AVX2).
enum class Crc32Method { kBytewise, kSliced, kFolded, kFoldedWide };

/// True when this CPU can compute with `method`.
bool Crc32Supported(Crc32Method method);

/// The fastest method this CPU supports: the one CRC32 uses.
Crc32Method Crc32Fastest();

/// CRC32 computed by `method`, which must be supported; for tests and benchmarks.
ulong CRC32With(Crc32Method method, const void* data, slong length);

}  // namespace mapup6
