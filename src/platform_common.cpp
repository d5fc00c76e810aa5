// platform_common.cpp - the parts of the platform that every host shares.
#include "platform_common.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "growth.h"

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

// --- Host paths and forms in strings of their own --------------------------------------------

HostPathResult platHostPath(std::string& out, std::string_view dosFolder, std::string_view name) {
  // A host path is as long as the DOS path and the name together on every host.
  out.resize(std::min(dosFolder.size() + name.size() + 1, kPathSize));
  const HostPathResult made = platHostPath(out.data(), out.size(), dosFolder, name);
  out.resize(made == HostPathResult::kDone ? out.size() - 1 : 0);
  return made;
}

bool platMatchForm(std::string_view name, std::string& out) {
  // A capital takes at most three bytes of UTF-8 for each byte of the name (a character of
  // one byte may have a capital of three): with that room, a form fails only where it would
  // not fit a path.
  out.resize(std::min(3 * name.size() + 1, kPathSize));
  const bool made = platMatchForm(name, out.data(), out.size());
  out.resize(made ? std::strlen(out.c_str()) : 0);
  return made;
}

// --- Names made and removed ----------------------------------------------------------------

namespace {

NameObserver observer = nullptr;

}  // namespace

void platObserveNames(NameObserver told) {
  observer = told;
}

void TellName(const char* path, std::size_t nameAt, bool made) {
  if (observer != nullptr) observer(path, nameAt, made);
}

// --- The names of a directory search ---------------------------------------------------------

namespace {

// The names a search delivers, gathered when it starts and then sorted: one block of names,
// each ending with a null, and where each begins. Plain C allocation, so that a shortage of
// memory is a result, never the end of the program.
struct FoundNames {
  char* text;
  std::size_t size, capacity;
  std::uint32_t* names;  // where each name begins in `text`
  std::size_t count, room;
  std::size_t next;
};

// Appends a copy of `name`; false when memory ran out.
bool AddFoundName(FoundNames& list, std::string_view name) {
  const std::size_t size = name.size() + 1;
  if (list.size + size > UINT32_MAX || !Grow(list.text, list.capacity, list.size + size) ||
      !Grow(list.names, list.room, list.count + 1))
    return false;
  std::memcpy(list.text + list.size, name.data(), name.size());
  list.text[list.size + name.size()] = '\0';
  list.names[list.count++] = static_cast<std::uint32_t>(list.size);
  list.size += size;
  return true;
}

void FreeFoundNames(FoundNames* list) {
  if (list == nullptr) return;
  std::free(list->text);
  std::free(list->names);
  std::free(list);
}

int DeliverFoundName(find_t* info) {
  auto* list = static_cast<FoundNames*>(info->search);
  if (list == nullptr || list->next >= list->count) return kFindNoMoreFiles;
  const char* name = list->text + list->names[list->next++];
  std::memcpy(info->name, name, std::strlen(name) + 1);
  return kFindOk;
}

// Empties `info` and gives it a new, empty list, which it returns; null when memory ran out.
FoundNames* BeginSearch(find_t* info) {
  info->name[0] = '\0';
  info->search = std::calloc(1, sizeof(FoundNames));
  return static_cast<FoundNames*>(info->search);
}

// Puts the gathered names in byte order and delivers the first: kFindOk, kFindNoMoreFiles,
// or what ended the listing (`listed`): kFindNoFolder, kFindAccessDenied, or else kFindNoMemory.
int FinishSearch(find_t* info, int listed) {
  if (listed == kFindNoFolder || listed == kFindAccessDenied) return listed;
  if (listed != kFindOk) return kFindNoMemory;
  auto* list = static_cast<FoundNames*>(info->search);
  const char* text = list->text;
  std::sort(list->names, list->names + list->count, [text](std::uint32_t a, std::uint32_t b) {
    return std::strcmp(text + a, text + b) < 0;
  });
  return DeliverFoundName(info);
}

// A search in the making: the matched form of its pattern and the names found so far.
struct Search {
  std::string_view patternForm;
  FoundNames* found;
};

// Takes an entry of the kind a search finds. One that cannot be looked at may be of that kind:
// the search cannot tell, and fails.
int TakeOfKind(FoundNames& found, const FolderEntry& entry, EntryKind kind) {
  if (entry.kind == EntryKind::kUnreadable) return kFindAccessDenied;
  if (entry.kind != kind) return kFindOk;
  return AddFoundName(found, entry.name) ? kFindOk : kFindNoMemory;
}

// The one place where an entry is matched: by the forms of its name (or of its short name)
// and of the pattern, and then by what it is.
int TakeIfFound(void* context, const FolderEntry& entry) {
  const auto& search = *static_cast<const Search*>(context);
  const bool matched =
      platWildcardMatch(search.patternForm, entry.form) ||
      (!entry.shortForm.empty() && platWildcardMatch(search.patternForm, entry.shortForm));
  return matched ? TakeOfKind(*search.found, entry, EntryKind::kFile) : kFindOk;
}

int TakeIfFolder(void* context, const FolderEntry& entry) {
  return TakeOfKind(*static_cast<FoundNames*>(context), entry, EntryKind::kFolder);
}

int ListFolder(void* folder, EntryTaker take, void* context) {
  return platListFolder(static_cast<const char*>(folder), take, context);
}

int ListNothing(void*, EntryTaker, void*) {
  return kFindOk;
}

}  // namespace

int platFindAmong(std::string_view pattern, EntrySource list, void* source, find_t* info) {
  FoundNames* found = BeginSearch(info);
  if (found == nullptr) return kFindNoMemory;
  // A pattern that no name can take matches none.
  std::string form;
  if (!platMatchForm(pattern, form)) return FinishSearch(info, kFindOk);
  Search search = {form, found};
  return FinishSearch(info, list(source, TakeIfFound, &search));
}

int platFindFoldersAmong(EntrySource list, void* source, find_t* info) {
  FoundNames* found = BeginSearch(info);
  if (found == nullptr) return kFindNoMemory;
  return FinishSearch(info, list(source, TakeIfFolder, found));
}

// A folder that the host cannot name (a drive where there are none, a folder longer than a
// path) holds no names.
int platFindFirst(const char* pattern, find_t* info) {
  const PathParts parts = platPathSplit(pattern);
  const std::string_view dosFolder(pattern, parts.drive.size() + parts.dir.size());
  std::string folder;
  const bool named = platHostPath(folder, dosFolder, {}) == HostPathResult::kDone;
  return platFindAmong(FinalComponent(parts), named ? ListFolder : ListNothing, folder.data(),
                       info);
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
