// layout.h - compile-time pins for the byte layout of packed records.
#pragma once

#include <cstddef>

/// Fails the build unless `field` of `Record` starts at byte `offset`.
#define PIN_OFFSET(Record, field, offset) \
  static_assert(offsetof(Record, field) == (offset), #Record "." #field " moved")

/// Fails the build unless `Record` is `size` bytes long.
#define PIN_SIZE(Record, size) static_assert(sizeof(Record) == (size), #Record " resized")
