// bits.h - bit fields in the 32-bit units of the extension records, declared as masks.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>

#include "types.h"

namespace mapup6 {

/// The mask of bits lo to hi (inclusive) of a 32-bit unit.
constexpr DWORD GenMask(int hi, int lo) {
  return (~DWORD{0} >> (31 - hi)) & (~DWORD{0} << lo);
}

enum Signedness : bool { kUnsigned = false, kSigned = true };

/// One field of an extension record: bits lo..hi of the 32-bit unit at byte offset `unit`.
struct BitField {
  int unit;
  int lo;
  int hi;
  Signedness sign;

  constexpr int Width() const { return hi - lo + 1; }
  constexpr DWORD Mask() const { return GenMask(hi, lo); }
  constexpr bool FitsIn(std::size_t recordSize) const {
    return unit >= 0 && unit % 4 == 0 && unit + 4 <= static_cast<int>(recordSize) && lo >= 0 &&
           lo <= hi && hi <= 31;
  }
};

/// An extension record: a run of 32-bit little-endian units, all zero when value-initialised.
template <std::size_t Units>
struct UnitRecord {
  DWORD unit[Units];
};

/// True when every field lies inside a record of `recordSize` bytes and no two share a bit.
constexpr bool FieldsAreDisjoint(std::span<const BitField> fields, std::size_t recordSize) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].FitsIn(recordSize)) return false;
    for (std::size_t j = i + 1; j < fields.size(); ++j)
      if (fields[i].unit == fields[j].unit && (fields[i].Mask() & fields[j].Mask()) != 0)
        return false;
  }
  return true;
}

/// One carried field of a conversion: the bits of `from` land unchanged in `to`.
struct FieldMove {
  BitField to;
  BitField from;
};

/// True when each move keeps its width and signedness, so no value is cut or re-read.
constexpr bool MovesKeepWidths(std::span<const FieldMove> moves) {
  for (const FieldMove& m : moves)
    if (m.to.Width() != m.from.Width() || m.to.sign != m.from.sign) return false;
  return true;
}

/// A run of bits that travels as one: the `mask` bits of source unit `from`, shifted up by
/// `shift` (down when negative), into unit `to`. Units are counted, not bytes.
struct UnitMove {
  int to;
  int from;
  int shift;
  DWORD mask;
};

/// A conversion table as unit moves: fields that go between the same two units by the same
/// shift are merged, so most records take one masked copy per unit.
template <std::size_t N>
struct UnitMovePlan {
  std::array<UnitMove, N> moves{};
  std::size_t count = 0;
};

template <const auto& kMoves>
constexpr auto PlanUnitMoves() {
  UnitMovePlan<std::size(kMoves)> plan;
  for (const FieldMove& m : kMoves) {
    const UnitMove next{m.to.unit / 4, m.from.unit / 4, m.to.lo - m.from.lo, m.from.Mask()};
    std::size_t i = 0;
    while (i < plan.count && (plan.moves[i].to != next.to || plan.moves[i].from != next.from ||
                              plan.moves[i].shift != next.shift))
      ++i;
    if (i == plan.count)
      plan.moves[plan.count++] = next;
    else
      plan.moves[i].mask |= next.mask;
  }
  return plan;
}

template <const auto& kMoves>
inline constexpr auto kUnitMovePlan = PlanUnitMoves<kMoves>();

constexpr DWORD ShiftBy(DWORD v, int shift) {
  return shift >= 0 ? v << shift : v >> -shift;
}

// Unit `kTo` of the converted record: every merged move into it, or-ed together.
template <const auto& kPlan, int kTo, std::size_t From>
constexpr DWORD MovedUnit(const UnitRecord<From>& src) {
  DWORD v = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((v |= kPlan.moves[I].to == kTo
               ? ShiftBy(src.unit[kPlan.moves[I].from] & kPlan.moves[I].mask, kPlan.moves[I].shift)
               : 0),
     ...);
  }
  (std::make_index_sequence<kPlan.count>{});
  return v;
}

/// Sets every unit of `dst` to the fields that the table `kMoves` carries there from `src`;
/// the bits no field names are 0. The table is a template argument so that its merged moves
/// compile to constant masks and shifts, and each unit is stored once.
template <const auto& kMoves, std::size_t To, std::size_t From>
constexpr void ApplyMoves(const UnitRecord<From>& src, UnitRecord<To>& dst) {
  constexpr const auto& kPlan = kUnitMovePlan<kMoves>;
  [&]<std::size_t... U>(std::index_sequence<U...>) {
    ((dst.unit[U] = MovedUnit<kPlan, static_cast<int>(U)>(src)), ...);
  }
  (std::make_index_sequence<To>{});
}

// Declares a record's fields once, as an X-macro list F(name, unit, lo, hi, sign):
// DECLARE_BITFIELDS gives each its named constant and the list kFields for the checks.
#define MAPUP6_BITFIELD_CONSTANT(name, unit, lo, hi, sign) \
  static constexpr BitField name{unit, lo, hi, sign};
#define MAPUP6_BITFIELD_ENTRY(name, unit, lo, hi, sign) BitField{unit, lo, hi, sign},
#define DECLARE_BITFIELDS(LIST)  \
  LIST(MAPUP6_BITFIELD_CONSTANT) \
  static constexpr BitField kFields[] = {LIST(MAPUP6_BITFIELD_ENTRY)};

}  // namespace mapup6
