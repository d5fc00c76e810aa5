// listing.cpp - each folder read once per run, for its searches, its subfolders and its
// look-ups in any case.
#include "listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "growth.h"
#include "misc.h"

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
// A new listing's room beyond twice its records.
constexpr std::size_t kSpareRoom = 64;

// The index is a table of where each live record begins, placed by the hash of its form and
// open addressed: the records of one form follow one another from their place on, in the
// order they came, and a name made or removed costs the same however large the folder is.
constexpr std::uint32_t kFree = UINT32_MAX;  // a slot of the index that holds no record
constexpr std::size_t kNoSlot = SIZE_MAX;

struct Spelling;

struct Listing {
  char* text;
  std::size_t size, capacity;  // bytes of records, bytes of the block
  std::uint32_t* index;        // `room` slots, `count` of them holding live records
  std::size_t count, room;
  std::size_t removed;        // bytes of removed records
  std::uint32_t spare;        // a removed record that the next name of its size takes, or kFree
  std::uint32_t* shortIndex;  // the records with a short form, by it; none once names change
  std::size_t shortCount;
  const char* folder;   // the spelling it was read under
  Spelling* spellings;  // every spelling it is found under
  std::size_t at;       // where it is in `listings`
  FolderId id;
  bool identified;
  bool kept;   // maps of it are queued: their conversion looks names up here
  int result;  // kFindOk, kFindNoFolder, kFindAccessDenied (a folder that cannot be listed) or
               // kFindNoMemory
};

// A spelling of a folder that the run searched, as a host path, and the folder's listing.
struct Spelling {
  char* folder;
  Listing* listing;
  Spelling* next;      // the listing's next spelling
  std::uint32_t hash;  // of `folder`
};

// A table of pointers placed by a hash and open addressed, as a listing's index is; it grows
// once it is three quarters full. A folder is found, entered and dropped at the same cost
// however many the run has seen.
template <class T>
struct Table {
  T** slots = nullptr;
  std::size_t room = 0, count = 0;
};

Listing** listings = nullptr;  // in no order: a listing dropped takes the last one's place
std::size_t listingCount = 0, listingRoom = 0;
Table<Spelling> bySpelling;
Table<Listing> byId;   // the listings of folders the host gave an identity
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

std::size_t SizeOf(const FolderEntry& entry) {
  const bool ownForm = entry.form != entry.name;
  const bool shortForm = !entry.shortForm.empty();
  return entry.name.size() + 2 + (ownForm ? entry.form.size() + 1 : 0) +
         (shortForm ? entry.shortForm.size() + 1 : 0);
}

char* WriteText(char* p, std::string_view text) {
  p = std::copy(text.begin(), text.end(), p);
  *p = '\0';
  return p + 1;
}

void Write(Listing& l, const FolderEntry& entry, std::uint32_t at) {
  const bool ownForm = entry.form != entry.name;
  const bool shortForm = !entry.shortForm.empty();
  char* p = l.text + at;
  *p++ = static_cast<char>(static_cast<unsigned char>(entry.kind) | (ownForm ? kOwnForm : 0) |
                           (shortForm ? kShortForm : 0));
  p = WriteText(p, entry.name);
  if (ownForm) p = WriteText(p, entry.form);
  if (shortForm) WriteText(p, entry.shortForm);
}

bool Append(Listing& l, const FolderEntry& entry, std::uint32_t& at) {
  const std::size_t size = SizeOf(entry);
  if (l.size + size >= kFree || !Grow(l.text, l.capacity, l.size + size)) return false;
  at = static_cast<std::uint32_t>(l.size);
  Write(l, entry, at);
  l.size += size;
  if (!entry.shortForm.empty()) ++l.shortCount;
  return true;
}

// --- The index ---------------------------------------------------------------------------------

// FNV-1a.
std::uint32_t HashOf(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The slot of `hash` among `room`, taken there by a multiply.
std::size_t PlaceOf(std::uint32_t hash, std::size_t room) {
  return static_cast<std::size_t>((std::uint64_t{hash} * room) >> 32);
}

// True when what is at `next`, placed at `place`, may move back to the emptied `slot` before
// it: the run of slots from its place would not be broken.
bool MovesBack(std::size_t slot, std::size_t place, std::size_t next) {
  return slot <= next ? !(slot < place && place <= next) : !(slot < place || place <= next);
}

// The slot where the records of `form` begin.
std::size_t Place(const Listing& l, std::string_view form) {
  return PlaceOf(HashOf(form), l.room);
}

std::size_t After(const Listing& l, std::size_t slot) {
  return slot + 1 == l.room ? 0 : slot + 1;
}

void Slot(Listing& l, std::uint32_t at) {
  std::size_t slot = Place(l, Form(l, at));
  while (l.index[slot] != kFree) slot = After(l, slot);
  l.index[slot] = at;
}

// Empties `slot`, moving back the records after it that their place lets move, so that no
// run of slots from a place is broken.
void Unslot(Listing& l, std::size_t slot) {
  for (std::size_t next = After(l, slot); l.index[next] != kFree; next = After(l, next)) {
    if (!MovesBack(slot, Place(l, Form(l, l.index[next])), next)) continue;
    l.index[slot] = l.index[next];
    slot = next;
  }
  l.index[slot] = kFree;
}

// Places every live record in the index, in listing order.
void Refill(Listing& l) {
  std::fill(l.index, l.index + l.room, kFree);
  for (std::uint32_t at = 0; at < l.size; at += static_cast<std::uint32_t>(RecordSize(l, at)))
    if (!IsRemoved(l, at)) Slot(l, at);
}

// Gives the index `room` slots (at least 16), and places the live records in it again: the
// records say where they go, so the block grows where it is.
bool Reindex(Listing& l, std::size_t room) {
  room = std::max<std::size_t>(room, 16);
  void* index = std::realloc(l.index, room * sizeof(std::uint32_t));
  if (index == nullptr) return false;
  l.index = static_cast<std::uint32_t*>(index);
  l.room = room;
  Refill(l);
  return true;
}

// Calls `visit` with each live record whose form is `form`, in the order they came, until it
// returns true; returns the slot it stopped at, or kNoSlot.
template <class Visit>
std::size_t FindForm(const Listing& l, std::string_view form, Visit visit) {
  if (l.room == 0) return kNoSlot;
  for (std::size_t slot = Place(l, form); l.index[slot] != kFree; slot = After(l, slot))
    if (Form(l, l.index[slot]) == form && visit(l.index[slot])) return slot;
  return kNoSlot;
}

// --- Reading a folder ------------------------------------------------------------------------

int Take(void* context, const FolderEntry& entry) {
  auto& l = *static_cast<Listing*>(context);
  std::uint32_t at = 0;
  if (!Append(l, entry, at)) return kFindNoMemory;
  ++l.count;
  return kFindOk;
}

// A run may make about as many names in a folder as it found there (each map's backup): the
// records take room for them at once, so that their block need not move as the run goes on,
// each time leaving its old room behind. Little more is taken: the run keeps the listing of
// every folder with maps queued, most of them small, where room is taken whether it is
// written or not. The index starts two thirds full, and doubles once it is three quarters full.
bool BuildIndex(Listing& l) {
  l.spare = kFree;
  return Grow(l.text, l.capacity, 2 * l.size + kSpareRoom) && Reindex(l, l.count + l.count / 2);
}

// The records with a short form, sorted by it: few folders have any (only Windows gives them,
// and only to names that are no short name themselves).
bool BuildShortIndex(Listing& l) {
  std::size_t room = 0;
  if (l.shortCount == 0 || !Grow(l.shortIndex, room, l.shortCount)) return l.shortCount == 0;
  std::size_t i = 0;
  for (std::uint32_t at = 0; at < l.size; at += static_cast<std::uint32_t>(RecordSize(l, at)))
    if (!ShortForm(l, at).empty()) l.shortIndex[i++] = at;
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

// Frees the listing and its spellings, whatever still points to them.
void Free(Listing* l) {
  for (Spelling* s = l->spellings; s != nullptr;) {
    Spelling* const next = s->next;
    std::free(s->folder);
    std::free(s);
    s = next;
  }
  std::free(l->text);
  std::free(l->index);
  DropShortIndex(*l);
  std::free(l);
}

// A new listing of `folder`, or null when memory ran out (`result` says so).
Listing* Read(const char* folder, int& result) {
  auto* l = static_cast<Listing*>(std::calloc(1, sizeof(Listing)));
  result = l == nullptr ? kFindNoMemory : platListFolder(folder, Take, l);
  if (result == kFindOk && !(BuildIndex(*l) && BuildShortIndex(*l))) result = kFindNoMemory;
  if (result == kFindNoMemory) {
    if (l != nullptr) Free(l);
    return nullptr;
  }
  l->result = result;
  return l;
}

// --- Folders by spelling and by identity ------------------------------------------------------

std::uint32_t HashOf(const Spelling& s) {
  return s.hash;
}

std::uint32_t HashOf(const FolderId& id) {
  const std::uint64_t mixed = (id.number ^ (id.device * 0x9E3779B97F4A7C15u)) * 0xFF51AFD7ED558CCDu;
  return static_cast<std::uint32_t>(mixed >> 32);
}

std::uint32_t HashOf(const Listing& l) {
  return HashOf(l.id);
}

template <class T>
std::size_t Next(const Table<T>& t, std::size_t slot) {
  return slot + 1 == t.room ? 0 : slot + 1;
}

template <class T>
void Place(Table<T>& t, T* item) {
  std::size_t slot = PlaceOf(HashOf(*item), t.room);
  while (t.slots[slot] != nullptr) slot = Next(t, slot);
  t.slots[slot] = item;
}

// Enters `item`; false when memory ran out.
template <class T>
bool Enter(Table<T>& t, T* item) {
  if (4 * (t.count + 1) > 3 * t.room) {
    const std::size_t room = std::max<std::size_t>(16, 2 * t.room);
    auto** slots = static_cast<T**>(std::calloc(room, sizeof(T*)));
    if (slots == nullptr) return false;
    T** const old = t.slots;
    const std::size_t oldRoom = t.room;
    t.slots = slots;
    t.room = room;
    for (std::size_t slot = 0; slot < oldRoom; ++slot)
      if (old[slot] != nullptr) Place(t, old[slot]);
    std::free(old);
  }
  Place(t, item);
  ++t.count;
  return true;
}

// The first item entered under `hash` that `matches`, or null.
template <class T, class Match>
T* Find(const Table<T>& t, std::uint32_t hash, Match matches) {
  if (t.room == 0) return nullptr;
  for (std::size_t slot = PlaceOf(hash, t.room); t.slots[slot] != nullptr; slot = Next(t, slot))
    if (matches(*t.slots[slot])) return t.slots[slot];
  return nullptr;
}

// Takes out `item`, which was entered, moving back those after it that may move.
template <class T>
void TakeOut(Table<T>& t, const T* item) {
  std::size_t slot = PlaceOf(HashOf(*item), t.room);
  while (t.slots[slot] != item) slot = Next(t, slot);
  for (std::size_t next = Next(t, slot); t.slots[next] != nullptr; next = Next(t, next)) {
    if (!MovesBack(slot, PlaceOf(HashOf(*t.slots[next]), t.room), next)) continue;
    t.slots[slot] = t.slots[next];
    slot = next;
  }
  t.slots[slot] = nullptr;
  --t.count;
}

template <class T>
void Clear(Table<T>& t) {
  std::free(t.slots);
  t = {};
}

Listing* Spelled(std::string_view folder) {
  const Spelling* s =
      Find(bySpelling, HashOf(folder), [&](const Spelling& s) { return s.folder == folder; });
  return s != nullptr ? s->listing : nullptr;
}

// Adds the spelling `folder` of the listing `l`; false when memory ran out.
bool AddSpelling(const char* folder, Listing* l) {
  const std::size_t size = std::strlen(folder) + 1;
  auto* s = static_cast<Spelling*>(std::malloc(sizeof(Spelling)));
  auto* copy = static_cast<char*>(std::malloc(size));
  if (s != nullptr && copy != nullptr) {
    std::memcpy(copy, folder, size);
    *s = {copy, l, l->spellings, HashOf(std::string_view(copy, size - 1))};
    if (Enter(bySpelling, s)) {
      l->spellings = s;
      if (l->folder == nullptr) l->folder = copy;
      return true;
    }
  }
  std::free(copy);
  std::free(s);
  return false;
}

// The listing of the folder `id` under another spelling. That spelling must still name the
// folder: the identity of a folder that was removed may be given to a new one.
Listing* Identified(const FolderId& id) {
  return Find(byId, HashOf(id), [&](const Listing& l) {
    FolderId now = {};
    return platSameFolder(l.id, id) && platFolderId(l.folder, now) && platSameFolder(now, id);
  });
}

// Forgets the listing `l` under every spelling: the next search of its folder reads it afresh.
void Drop(Listing* l) {
  for (const Spelling* s = l->spellings; s != nullptr; s = s->next) TakeOut(bySpelling, s);
  if (l->identified) TakeOut(byId, l);
  listings[l->at] = listings[--listingCount];
  listings[l->at]->at = l->at;
  Free(l);
}

void Observe(const char* path, std::size_t nameAt, bool made);

// A new listing of `folder`, read and entered by its identity; null when memory ran out
// (`result` says so).
Listing* Listed(const char* folder, const FolderId& id, bool identified, int& result) {
  Listing* l = nullptr;
  if (Grow(listings, listingRoom, listingCount + 1)) l = Read(folder, result);
  if (l == nullptr) {
    result = kFindNoMemory;
    return nullptr;
  }
  l->id = id;
  l->identified = identified;
  if (identified && !Enter(byId, l)) {
    Free(l);
    result = kFindNoMemory;
    return nullptr;
  }
  l->at = listingCount;
  listings[listingCount++] = l;
  platObserveNames(Observe);
  return l;
}

// The listing of `folder`, read at its first search under any spelling; null when memory ran
// out. `result` is the listing's: kFindOk, kFindNoFolder, kFindAccessDenied or kFindNoMemory.
Listing* ListingOf(const char* folder, int& result) {
  Listing* l = Spelled(folder);
  if (l == nullptr) {
    FolderId id = {};
    const bool identified = platFolderId(folder, id);
    l = identified ? Identified(id) : nullptr;
    const bool read = l == nullptr;
    if (read && (l = Listed(folder, id, identified, result)) == nullptr) return nullptr;
    if (!AddSpelling(folder, l)) {
      if (read) Drop(l);
      result = kFindNoMemory;
      return nullptr;
    }
  }
  result = l->result;
  return l;
}

// The listing of the DOS folder `dosFolder` under that spelling, if the run has one.
Listing* ListingSpelled(std::string_view dosFolder) {
  std::string folder;
  if (platHostPath(folder, dosFolder, {}) != HostPathResult::kDone) return nullptr;
  return Spelled(folder);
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

// Moves the live records together, in listing order, where they are.
void Reclaim(Listing& l) {
  std::size_t size = 0;
  for (std::size_t at = 0; at < l.size;) {
    const std::size_t bytes = RecordSize(l, static_cast<std::uint32_t>(at));
    if (!IsRemoved(l, static_cast<std::uint32_t>(at))) {
      std::memmove(l.text + size, l.text + at, bytes);
      size += bytes;
    }
    at += bytes;
  }
  l.size = size;
  l.removed = 0;
  l.spare = kFree;
  Refill(l);
}

// Records a name made, in the room of the last one removed when it is of the same size: a
// rename in the folder removes one name and makes another of its size.
bool Add(Listing& l, const FolderEntry& entry) {
  if (4 * (l.count + 1) > 3 * l.room && !Reindex(l, 2 * l.room)) return false;
  std::uint32_t at = l.spare;
  if (at != kFree && RecordSize(l, at) == SizeOf(entry)) {
    l.spare = kFree;
    l.removed -= SizeOf(entry);
    Write(l, entry, at);
  } else if (!Append(l, entry, at)) {
    return false;
  }
  Slot(l, at);
  ++l.count;
  return true;
}

void Remove(Listing& l, std::size_t slot) {
  const std::uint32_t at = l.index[slot];
  l.text[at] = static_cast<char>(kRemoved | (Tag(l, at) & ~kKind));
  l.removed += RecordSize(l, at);
  l.spare = at;
  Unslot(l, slot);
  --l.count;
  if (l.removed >= kReclaimAt && 2 * l.removed >= l.size) Reclaim(l);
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
  const std::size_t same =
      FindForm(*l, form, [&](std::uint32_t at) { return Name(*l, at) == name; });
  if (made && same == kNoSlot) {
    if (!Add(*l, {name, form, EntryKind::kFile})) Unlist(*l);
  } else if (!made && same != kNoSlot) {
    Remove(*l, same);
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
  int result = kFindOk;
  FindForm(l, form, [&](std::uint32_t at) {
    result = take(context, Entry(l, at));
    return result != kFindOk;
  });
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
  std::string form;
  if (!platMatchForm(s.pattern, form)) return kFindOk;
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
  const std::size_t slot = FindForm(l, form, [&](std::uint32_t at) {
    const std::string_view stored = Name(l, at);
    return stored != name && platSameName(stored, name);
  });
  if (slot == kNoSlot) return false;
  const std::string_view stored = Name(l, l.index[slot]);
  std::memcpy(n.found + nameAt, stored.data(), stored.size());
  return true;
}

}  // namespace

int listFindFirst(const char* pattern, find_t* info) {
  if (changed) listForget();
  const std::size_t nameAt = platFinalComponentAt(pattern);
  std::string folder;
  if (platHostPath(folder, {pattern, nameAt}, {}) != HostPathResult::kDone)
    return platFindFirst(pattern, info);  // a folder the host cannot name holds no names
  Served served = {nullptr, kFindOk, pattern + nameAt};
  served.listing = ListingOf(folder.c_str(), served.result);
  return platFindAmong(served.pattern, Serve, &served, info);
}

// A folder the host cannot name holds no names, as for listFindFirst.
int listFindFirstFolder(std::string_view dosFolder, find_t* info) {
  if (changed) listForget();
  Served served = {nullptr, kFindOk, "*"};  // every entry: the search keeps the folders
  if (std::string folder; platHostPath(folder, dosFolder, {}) == HostPathResult::kDone)
    served.listing = ListingOf(folder.c_str(), served.result);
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

StoredName::StoredName(const char* path) : path_(path), size_(std::strlen(path) + 1) {
  room_ = size_ <= kInPlace ? inPlace_ : static_cast<char*>(std::malloc(size_));
  if (room_ != nullptr) std::memcpy(room_, path, size_);
}

StoredName::~StoredName() {
  if (room_ != inPlace_) std::free(room_);
}

AnyCaseName StoredName::Look() {
  return {path_, room_, room_ != nullptr ? size_ : 0, false};
}

bool listExistsAnyCase(StoredName& name, std::size_t nameAt) {
  AnyCaseName look = name.Look();
  listFindAnyCase(&look, 1, nameAt);
  return look.exists;
}

bool listFolderId(std::string_view hostFolder, FolderId& id) {
  const Listing* l = Spelled(hostFolder);
  if (l == nullptr || !l->identified) return false;
  id = l->id;
  return true;
}

void listKeep(std::string_view dosFolder) {
  if (Listing* l = ListingSpelled(dosFolder); l != nullptr) l->kept = true;
}

void listDrop(std::string_view dosFolder) {
  if (Listing* l = ListingSpelled(dosFolder); l != nullptr && !l->kept) Drop(l);
}

void listForget() {
  for (std::size_t i = 0; i < listingCount; ++i) Free(listings[i]);
  std::free(listings);
  listings = nullptr;
  listingCount = listingRoom = 0;
  Clear(bySpelling);
  Clear(byId);
  changed = false;
}

}  // namespace mapup6
