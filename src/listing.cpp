// listing.cpp - each folder read once per run, for its searches, its subfolders and its
// look-ups in any case.
#include "listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "growth.h"
#include "misc.h"
#include "reentry.h"

namespace mapup6 {

namespace {

// A listing keeps its entries as records in one block of text: a tag (the entry's kind, and
// whether a form of its own and a short form follow), the name, when it differs from the name
// its form, and its short form when it has one, each ending with a null. Plain C allocation,
// so that a shortage of memory is a result.
constexpr unsigned char kOwnForm = 0x80;
constexpr unsigned char kShortForm = 0x40;
constexpr unsigned char kKind = 0x3F;
constexpr unsigned char kRemoved = kKind;
// Removed records are reclaimed once they are half the text, and at least this many bytes.
constexpr std::size_t kReclaimAt = 4096;

struct Listing {
  char* text;
  std::size_t size, capacity;  // bytes of records, bytes of the block
  std::uint32_t* index;        // where each live record begins, by form, then in listing order
  std::size_t count, room;
  std::size_t removed;        // bytes of removed records
  std::uint32_t* shortIndex;  // the records with a short form, by it; none once names change
  std::size_t shortCount;
  const char* folder;  // the spelling it was read under
  FolderId id;
  bool identified;
  int result;  // kFindOk, kFindAccessDenied (a folder that cannot be listed) or kFindNoMemory
};

// A spelling of a folder that the run searched, as a host path, and the folder's listing.
struct Spelling {
  char* folder;
  Listing* listing;
};

Listing** listings = nullptr;
std::size_t listingCount = 0, listingRoom = 0;
Spelling* spellings = nullptr;  // in byte order of the folder
std::size_t spellingCount = 0, spellingRoom = 0;
bool changed = false;  // a name has been made or removed since the searches

// --- Records ---------------------------------------------------------------------------------

unsigned char Tag(const Listing& l, std::uint32_t at) {
  return static_cast<unsigned char>(l.text[at]);
}

bool IsRemoved(const Listing& l, std::uint32_t at) {
  return (Tag(l, at) & kKind) == kRemoved;
}

std::string_view Name(const Listing& l, std::uint32_t at) {
  return l.text + at + 1;
}

std::string_view Form(const Listing& l, std::uint32_t at) {
  const std::string_view name = Name(l, at);
  return (Tag(l, at) & kOwnForm) != 0 ? name.data() + name.size() + 1 : name;
}

// Empty when the record has none.
std::string_view ShortForm(const Listing& l, std::uint32_t at) {
  if ((Tag(l, at) & kShortForm) == 0) return {};
  const std::string_view form = Form(l, at);
  return form.data() + form.size() + 1;
}

std::size_t RecordSize(const Listing& l, std::uint32_t at) {
  const std::string_view shortForm = ShortForm(l, at);
  const std::string_view last = shortForm.empty() ? Form(l, at) : shortForm;
  return static_cast<std::size_t>(last.data() + last.size() + 1 - (l.text + at));
}

FolderEntry Entry(const Listing& l, std::uint32_t at) {
  return {Name(l, at), Form(l, at), static_cast<EntryKind>(Tag(l, at) & kKind), ShortForm(l, at)};
}

char* AppendText(char* p, std::string_view text) {
  p = std::copy(text.begin(), text.end(), p);
  *p = '\0';
  return p + 1;
}

bool Append(Listing& l, const FolderEntry& entry, std::uint32_t& at) {
  const bool ownForm = entry.form != entry.name;
  const bool shortForm = !entry.shortForm.empty();
  const std::size_t size = entry.name.size() + 2 + (ownForm ? entry.form.size() + 1 : 0) +
                           (shortForm ? entry.shortForm.size() + 1 : 0);
  if (l.size + size > UINT32_MAX || !Grow(l.text, l.capacity, l.size + size)) return false;
  at = static_cast<std::uint32_t>(l.size);
  char* p = l.text + l.size;
  *p++ = static_cast<char>(static_cast<unsigned char>(entry.kind) | (ownForm ? kOwnForm : 0) |
                           (shortForm ? kShortForm : 0));
  p = AppendText(p, entry.name);
  if (ownForm) p = AppendText(p, entry.form);
  if (shortForm) AppendText(p, entry.shortForm);
  l.size += size;
  if (shortForm) ++l.shortCount;
  return true;
}

// The live records whose form is `form`, in listing order.
std::pair<std::uint32_t*, std::uint32_t*> Range(const Listing& l, std::string_view form) {
  return std::equal_range(l.index, l.index + l.count, form, [&](auto a, auto b) {
    if constexpr (std::is_same_v<decltype(a), std::string_view>) {
      return a < Form(l, b);
    } else {
      return Form(l, a) < b;
    }
  });
}

// --- Reading a folder ------------------------------------------------------------------------

int Take(void* context, const FolderEntry& entry) {
  auto& l = *static_cast<Listing*>(context);
  std::uint32_t at = 0;
  if (!Append(l, entry, at)) return kFindNoMemory;
  ++l.count;
  return kFindOk;
}

bool BuildIndex(Listing& l) {
  std::size_t room = 0;
  if (!Grow(l.index, l.room, l.count) || !Grow(l.shortIndex, room, l.shortCount)) return false;
  std::size_t i = 0, j = 0;
  for (std::uint32_t at = 0; at < l.size; at += static_cast<std::uint32_t>(RecordSize(l, at))) {
    l.index[i++] = at;
    if (!ShortForm(l, at).empty()) l.shortIndex[j++] = at;
  }
  std::sort(l.index, l.index + l.count, [&](std::uint32_t a, std::uint32_t b) {
    const int c = Form(l, a).compare(Form(l, b));
    return c != 0 ? c < 0 : a < b;
  });
  std::sort(l.shortIndex, l.shortIndex + l.shortCount,
            [&](std::uint32_t a, std::uint32_t b) { return ShortForm(l, a) < ShortForm(l, b); });
  return true;
}

// Names the run makes come without the short names the host gives them, and a search after
// a change lists its folder afresh: the short names are dropped at the first change.
void DropShortIndex(Listing& l) {
  std::free(l.shortIndex);
  l.shortIndex = nullptr;
  l.shortCount = 0;
}

void Free(Listing* l) {
  std::free(l->text);
  std::free(l->index);
  DropShortIndex(*l);
  std::free(l);
}

// A new listing of `folder`, or null when memory ran out (`result` says so).
Listing* Read(const char* folder, int& result) {
  auto* l = static_cast<Listing*>(std::calloc(1, sizeof(Listing)));
  result = l == nullptr ? kFindNoMemory : platListFolder(folder, Take, l);
  if (result == kFindOk && !BuildIndex(*l)) result = kFindNoMemory;
  if (result == kFindNoMemory) {
    if (l != nullptr) Free(l);
    return nullptr;
  }
  l->result = result;
  return l;
}

// --- Folders by spelling -----------------------------------------------------------------------

Spelling* SpellingAt(std::string_view folder) {
  Spelling* at =
      std::lower_bound(spellings, spellings + spellingCount, folder,
                       [](const Spelling& s, std::string_view f) { return s.folder < f; });
  return at;
}

Listing* Spelled(std::string_view folder) {
  const Spelling* at = SpellingAt(folder);
  return at != spellings + spellingCount && at->folder == folder ? at->listing : nullptr;
}

bool AddSpelling(const char* folder, Listing* l) {
  const std::size_t at = static_cast<std::size_t>(SpellingAt(folder) - spellings);
  const std::size_t size = std::strlen(folder) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr || !Grow(spellings, spellingRoom, spellingCount + 1)) {
    std::free(copy);
    return false;
  }
  std::memcpy(copy, folder, size);
  std::memmove(spellings + at + 1, spellings + at, (spellingCount - at) * sizeof(Spelling));
  spellings[at] = {copy, l};
  ++spellingCount;
  return true;
}

bool SameFolder(const FolderId& a, const FolderId& b) {
  return a.device == b.device && a.number == b.number;
}

// The listing of the folder `id` under another spelling. That spelling must still name the
// folder: the identity of a folder that was removed may be given to a new one.
Listing* Identified(const FolderId& id) {
  for (std::size_t i = 0; i < listingCount; ++i) {
    const Listing& l = *listings[i];
    FolderId now = {};
    if (l.identified && l.folder != nullptr && SameFolder(l.id, id) &&
        platFolderId(l.folder, now) && SameFolder(now, id))
      return listings[i];
  }
  return nullptr;
}

void Observe(const char* path, std::size_t nameAt, bool made);

// The listing of `folder`, read at its first search under any spelling; null when memory ran
// out. `result` is the listing's: kFindOk, kFindAccessDenied or kFindNoMemory.
Listing* ListingOf(const char* folder, int& result) {
  Listing* l = Spelled(folder);
  if (l == nullptr) {
    FolderId id = {};
    const bool identified = platFolderId(folder, id);
    l = identified ? Identified(id) : nullptr;
    if (l == nullptr) {
      if (!Grow(listings, listingRoom, listingCount + 1)) {
        result = kFindNoMemory;
        return nullptr;
      }
      l = Read(folder, result);
      if (l == nullptr) return nullptr;
      l->id = id;
      l->identified = identified;
      listings[listingCount++] = l;
      platObserveNames(Observe);
    }
    if (!AddSpelling(folder, l)) {
      result = kFindNoMemory;
      return nullptr;
    }
    if (l->folder == nullptr) l->folder = SpellingAt(folder)->folder;
  }
  result = l->result;
  return l;
}

// --- The run's own changes -----------------------------------------------------------------------

// Gives up a listing that could not follow a change: its look-ups go to the host.
void Unlist(Listing& l) {
  std::free(l.text);
  std::free(l.index);
  l.text = nullptr;
  l.index = nullptr;
  DropShortIndex(l);
  l.size = l.capacity = l.count = l.room = l.removed = 0;
  l.result = kFindNoMemory;
}

// Moves the live records together, in the order of the index, which stays sorted.
void Reclaim(Listing& l) {
  auto* text = static_cast<char*>(std::malloc(l.size - l.removed));
  if (text == nullptr) return;  // kept as it is
  std::size_t size = 0;
  for (std::size_t i = 0; i < l.count; ++i) {
    const std::size_t bytes = RecordSize(l, l.index[i]);
    std::memcpy(text + size, l.text + l.index[i], bytes);
    l.index[i] = static_cast<std::uint32_t>(size);
    size += bytes;
  }
  std::free(l.text);
  l.text = text;
  l.size = l.capacity = size;
  l.removed = 0;
}

// Only look-ups by name read the records of names made: a search after a change lists its
// folder afresh. The commit makes only ordinary files.
void Observe(const char* path, std::size_t nameAt, bool made) {
  changed = true;
  Listing* l = Spelled({path, nameAt});
  if (l == nullptr || l->result != kFindOk) return;
  DropShortIndex(*l);
  const std::string_view name(path + nameAt);
  char form[kFindNameSize];
  if (!platMatchForm(name, form, sizeof form)) return;  // no such name can be there
  const auto [first, last] = Range(*l, form);
  std::uint32_t* same =
      std::find_if(first, last, [&](std::uint32_t at) { return Name(*l, at) == name; });
  if (made && same == last) {
    const auto place = static_cast<std::size_t>(last - l->index);
    std::uint32_t at = 0;
    if (!Append(*l, {name, form, EntryKind::kFile}, at) || !Grow(l->index, l->room, l->count + 1))
      return Unlist(*l);
    std::memmove(l->index + place + 1, l->index + place, (l->count - place) * sizeof at);
    l->index[place] = at;
    ++l->count;
  } else if (!made && same != last) {
    l->text[*same] = static_cast<char>(kRemoved | (Tag(*l, *same) & ~kKind));
    l->removed += RecordSize(*l, *same);
    std::memmove(same, same + 1, static_cast<std::size_t>(l->index + l->count - same - 1) * 4);
    --l->count;
    if (l->removed >= kReclaimAt && 2 * l->removed >= l->size) Reclaim(*l);
  }
}

// --- Serving ---------------------------------------------------------------------------------

// A search served from a listing, or the result that stands for one.
struct Served {
  const Listing* listing;
  int result;
  std::string_view pattern;
};

int TakeAll(const Listing& l, std::string_view form, EntryTaker take, void* context) {
  const auto [first, last] = Range(l, form);
  int result = kFindOk;
  for (const std::uint32_t* at = first; at != last && result == kFindOk; ++at)
    result = take(context, Entry(l, *at));
  return result;
}

// The entries whose short name has the form `form`.
int TakeByShortForm(const Listing& l, std::string_view form, EntryTaker take, void* context) {
  const std::uint32_t* first =
      std::lower_bound(l.shortIndex, l.shortIndex + l.shortCount, form,
                       [&](std::uint32_t at, std::string_view f) { return ShortForm(l, at) < f; });
  int result = kFindOk;
  for (const std::uint32_t* at = first;
       at != l.shortIndex + l.shortCount && ShortForm(l, *at) == form && result == kFindOk; ++at)
    result = take(context, Entry(l, *at));
  return result;
}

// A pattern with wildcards is matched against every entry; a name without them can match
// only the names of its own form or whose short name has that form, and one that ends in "."
// also the name of that form without the dot (a name without an extension, as on DOS): those
// the indexes find.
int Serve(void* source, EntryTaker take, void* context) {
  const auto& s = *static_cast<const Served*>(source);
  if (s.listing == nullptr || s.result != kFindOk) return s.result;
  const Listing& l = *s.listing;
  if (HasWildcards(s.pattern)) {
    int result = kFindOk;
    for (std::uint32_t at = 0; at < l.size && result == kFindOk;
         at += static_cast<std::uint32_t>(RecordSize(l, at))) {
      if (!IsRemoved(l, at)) result = take(context, Entry(l, at));
    }
    return result;
  }
  static char form[kPathSize];  // static: on some hosts a path buffer is too large for the stack
  MAPUP6_NOT_REENTERED();       // `take` runs while the form is in use
  if (!platMatchForm(s.pattern, form, sizeof form)) return kFindOk;
  const std::string_view f(form);
  int result = TakeAll(l, f, take, context);
  if (result == kFindOk) result = TakeByShortForm(l, f, take, context);
  if (result != kFindOk || !f.ends_with('.')) return result;
  return TakeAll(l, f.substr(0, f.size() - 1), take, context);
}

// The name as given is the host's to tell; only another case of it needs the listing. A name
// there under its own spelling is not taken from the listing: the host said it is gone.
bool FoundIn(const Listing& l, const AnyCaseName& n, std::size_t nameAt) {
  const std::size_t length = std::strlen(n.path);
  const bool exists = platExists(n.path);
  if (length >= n.size) return exists;  // its name as stored would not fit: as typed only
  std::memcpy(n.found, n.path, length + 1);
  if (exists) return true;
  const std::string_view name(n.path + nameAt);
  char form[kFindNameSize];
  if (!platMatchForm(name, form, sizeof form)) return false;  // longer than any name
  const auto [first, last] = Range(l, form);
  for (const std::uint32_t* at = first; at != last; ++at) {
    const std::string_view stored = Name(l, *at);
    if (stored == name || !platSameName(stored, name)) continue;
    std::memcpy(n.found + nameAt, stored.data(), stored.size());
    return true;
  }
  return false;
}

}  // namespace

int listFindFirst(const char* pattern, find_t* info) {
  static char folder[kPathSize];
  if (changed) listForget();
  const std::size_t nameAt = platFinalComponentAt(pattern);
  if (platHostPath(folder, sizeof folder, {pattern, nameAt}, {}) != HostPathResult::kDone)
    return platFindFirst(pattern, info);  // a folder the host cannot name holds no names
  Served served = {nullptr, kFindOk, pattern + nameAt};
  served.listing = ListingOf(folder, served.result);
  return platFindAmong(served.pattern, Serve, &served, info);
}

// A folder the host cannot name holds no names, as for listFindFirst.
int listFindFirstFolder(std::string_view dosFolder, find_t* info) {
  static char folder[kPathSize];
  if (changed) listForget();
  Served served = {nullptr, kFindOk, "*"};  // every entry: the search keeps the folders
  if (platHostPath(folder, sizeof folder, dosFolder, {}) == HostPathResult::kDone)
    served.listing = ListingOf(folder, served.result);
  return platFindFoldersAmong(Serve, &served, info);
}

void listFindAnyCase(AnyCaseName* names, std::size_t count, std::size_t nameAt) {
  const Listing* l = kHostFindsAnyCase || count == 0 ? nullptr : Spelled({names[0].path, nameAt});
  if (l == nullptr || l->result != kFindOk) return platFindAnyCase(names, count);
  for (AnyCaseName* n = names; n != names + count; ++n) n->exists = FoundIn(*l, *n, nameAt);
}

bool listExistsAnyCase(const char* path, std::size_t nameAt, char* found, std::size_t size) {
  AnyCaseName name = {path, found, size, false};
  listFindAnyCase(&name, 1, nameAt);
  return name.exists;
}

void listForget() {
  for (std::size_t i = 0; i < listingCount; ++i) Free(listings[i]);
  for (std::size_t i = 0; i < spellingCount; ++i) std::free(spellings[i].folder);
  std::free(listings);
  std::free(spellings);
  listings = nullptr;
  spellings = nullptr;
  listingCount = listingRoom = spellingCount = spellingRoom = 0;
  changed = false;
}

}  // namespace mapup6
