// platform_common.cpp - the parts of the platform that every host shares.
#include "platform_common.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace mapup6 {

// --- The text screen, which these hosts do not have ---------------------------------------

namespace {

// Diagnostic output in screen mode lands in this image, which starts out blank like a screen
// at rest, so that tests can read it.
auto screenImage = [] {
  std::array<WORD, kScreenCells> cells;
  cells.fill(0x0720);
  return cells;
}();

}  // namespace

WORD* platScreen() {
  return screenImage.data();
}

void platSetVideoMode(int /*mode*/) {}

// --- Files ---------------------------------------------------------------------------------

int platOpenRead(const char* path) {
  int handle = -1;
  return platOpenFile(path, handle) == OpenResult::kOpened ? handle : -1;
}

// --- The names of a directory search ---------------------------------------------------------

namespace {

void FreeFoundNames(FoundNames* list) {
  if (list == nullptr) return;
  for (std::size_t i = 0; i < list->count; ++i) std::free(list->names[i]);
  std::free(list->names);
  std::free(list);
}

int DeliverFoundName(find_t* info) {
  auto* list = static_cast<FoundNames*>(info->search);
  if (list == nullptr || list->next >= list->count) return kFindNoMoreFiles;
  const char* name = list->names[list->next++];
  std::memcpy(info->name, name, std::strlen(name) + 1);
  return kFindOk;
}

}  // namespace

bool AddFoundName(FoundNames& list, const char* name) {
  if (list.count == list.capacity) {
    const std::size_t capacity = list.capacity == 0 ? 16 : 2 * list.capacity;
    void* grown = std::realloc(list.names, capacity * sizeof(char*));
    if (grown == nullptr) return false;
    list.names = static_cast<char**>(grown);
    list.capacity = capacity;
  }
  const std::size_t size = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) return false;
  std::memcpy(copy, name, size);
  list.names[list.count++] = copy;
  return true;
}

FoundNames* BeginSearch(find_t* info) {
  info->name[0] = '\0';
  info->search = std::calloc(1, sizeof(FoundNames));
  return static_cast<FoundNames*>(info->search);
}

int FinishSearch(find_t* info, bool gathered) {
  if (!gathered) return kFindNoMemory;
  auto* list = static_cast<FoundNames*>(info->search);
  std::sort(list->names, list->names + list->count,
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  return DeliverFoundName(info);
}

// Every host keeps a FoundNames list in `info->search`, so moving on through it and ending
// it are the same everywhere.
int platFindNext(find_t* info) {
  return DeliverFoundName(info);
}

void platFindClose(find_t* info) {
  FreeFoundNames(static_cast<FoundNames*>(info->search));
  info->search = nullptr;
}

}  // namespace mapup6
