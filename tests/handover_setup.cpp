// Every conversion of the in-process tests goes through the converter's thread, however small
// its map: the overlapped order is what the sweeps and the seam's tests look at.
#include "converter.h"

namespace {

const bool kEveryMapHandedOver = [] {
  mapup6::cvtHandOverFrom(0);
  return true;
}();

}  // namespace
