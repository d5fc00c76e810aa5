// Every conversion of the in-process tests goes through the converter's thread, however small
// its map: the overlapped order is what the sweeps and the seam's tests look at. The driver
// goes on only once the thread has read the map, so that the seam's calls come in one order
// from run to run, the order of a thread that reads as soon as it is handed the map; its
// conversion still overlaps the driver's staging of the map before.
#include "converter.h"

namespace {

const bool kEveryMapHandedOver = [] {
  mapup6::cvtHandOverFrom(0);
  mapup6::cvtReadInLockstep(true);
  return true;
}();

}  // namespace
