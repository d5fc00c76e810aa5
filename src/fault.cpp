// fault.cpp - what stopped a step on disk: the error it raises, told with the system's reason.
#include "fault.h"

#include <cstdarg>
#include <cstdio>

#include "platform.h"

namespace mapup6 {

Fault Reasoned(const RaiseSite& site) {
  struct Kept {
    char text[256];
    RaiseSite site;
  };
  // Under -k each map of a group may keep its fault until the group's lines.
  static Kept kept[kFaultsKept];
  static std::size_t next = 0;
  const char* reason = platLastErrorText();
  if (reason[0] == '\0') return &site;
  Kept& place = kept[next];
  next = (next + 1) % kFaultsKept;
  std::snprintf(place.text, sizeof place.text, "%s (%s)", site.description, reason);
  place.site = {site.line, place.text, site.endsRun};
  return &place.site;
}

Fault Worded(const RaiseSite& site, const char* format, ...) {
  struct Kept {
    char text[3 * kPathSize + 256];  // up to three paths and the words around them
    RaiseSite site;
  };
  static Kept kept[kWordedKept];
  static std::size_t next = 0;
  Kept& place = kept[next];
  next = (next + 1) % kWordedKept;
  va_list args;
  va_start(args, format);
  std::vsnprintf(place.text, sizeof place.text, format, args);
  va_end(args);
  place.site = {site.line, place.text, site.endsRun};
  return &place.site;
}

}  // namespace mapup6
