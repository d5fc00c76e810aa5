// queue_fuzz.cpp - libFuzzer target: any byte string, taken as the part of a queue that a side
// run is given on its standard input.
//
// A side run's input comes from outside the process: whatever it holds, queueAdopt must take
// it only when queueNext can read every path of it back, each a folder and a name no longer
// than a path may be, as many as it counts, and the spans of its folders must cover it end to
// end, each span's bytes a queue again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "queue.h"

namespace {

using namespace mapup6;

[[noreturn]] void Fail(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

void CheckPaths() {
  QueuePlace place = {};
  QueuedPathRoom path;
  std::size_t paths = 0;
  while (queueNext(place, path)) {
    ++paths;
    if (path.whole.size() >= kPathSize) Fail("a path longer than a path may be");
    if (path.nameAt >= path.whole.size()) Fail("a path without a name");
  }
  if (paths != queueCount()) Fail("the count is not the paths read");
}

void CheckSpans(std::string_view bytes) {
  std::size_t at = 0, covered = 0;
  std::vector<std::string> parts;
  for (QueueSpan span; queueNextSpan(at, span);) {
    if (span.begin != covered || span.end <= span.begin) Fail("spans that do not follow");
    covered = span.end;
    parts.emplace_back(queueBytes(span));
  }
  if (covered != bytes.size()) Fail("spans that do not cover the queue");
  for (const std::string& part : parts)
    if (!queueAdopt(part)) Fail("a span that is no queue");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!queueAdopt(bytes)) {
    if (queueCount() != 0) Fail("a refused queue left paths");
    return 0;
  }
  CheckPaths();
  CheckSpans(bytes);
  return 0;
}
