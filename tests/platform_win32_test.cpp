// The Windows platform: the never-replace rename, the directory search (ordinary files only,
// drives and both separators), names whatever their case and whatever their letters, long
// paths, files in use, the read-only attribute.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/testutil.h"
#include "widepath.h"

namespace {

using namespace mapup6;
using testutil::Bytes;

class PlatformTest : public ::testing::Test {
 protected:
  std::string Win(const std::string& name) const {  // the file's path with backslashes
    return std::filesystem::path(dir_ / name).make_preferred().string();
  }
  std::vector<std::string> Search(const std::string& pattern) {
    std::vector<std::string> names;
    find_t f;
    for (int r = platFindFirst(pattern.c_str(), &f); r == kFindOk; r = platFindNext(&f))
      names.push_back(f.name);
    platFindClose(&f);
    return names;
  }
  testutil::TempDir dir_;
};

TEST_F(PlatformTest, RenameNeverReplaces) {
  const std::string from = dir_ / "M.MAP", to = dir_ / "M.MA5";
  testutil::WriteBytes(from, Bytes{1});
  testutil::WriteBytes(to, Bytes{2});
  EXPECT_EQ(platRenameNoReplace(from.c_str(), to.c_str()), RenameResult::kTargetExists);
  EXPECT_EQ(testutil::ReadBytes(from), Bytes{1});
  EXPECT_EQ(testutil::ReadBytes(to), Bytes{2});
  std::filesystem::remove(to);
  EXPECT_EQ(platRenameNoReplace(from.c_str(), to.c_str()), RenameResult::kDone);
  EXPECT_EQ(testutil::ReadBytes(to), Bytes{1});
  EXPECT_FALSE(testutil::Exists(from));
  const std::string fresh = dir_ / "N.MAP";
  EXPECT_EQ(platRenameNoReplace(from.c_str(), fresh.c_str()), RenameResult::kFailed);  // gone
  EXPECT_EQ(platRenameNoReplace(to.c_str(), to.c_str()), RenameResult::kTargetExists);
  const std::string otherCase = dir_ / "m.ma5";
  EXPECT_EQ(platRenameNoReplace(to.c_str(), otherCase.c_str()), RenameResult::kTargetExists);
}

// A map held for its conversion: other programs may read it, but not write, replace, rename
// or remove it, while this process renames it through its handle, never over another file.
TEST_F(PlatformTest, AHeldMapIsOursToRenameAndNoOneElsesToChange) {
  const std::string map = dir_ / "M.MAP", backup = dir_ / "M.MA5", other = dir_ / "N.MAP";
  testutil::WriteBytes(map, Bytes{1, 2, 3});
  testutil::WriteBytes(other, Bytes{9});
  int handle = -1;
  ASSERT_EQ(platOpenFile(map.c_str(), handle), OpenResult::kOpened);
  Bytes head(2);
  ASSERT_EQ(platRead(handle, head.data(), 2), 2);
  ASSERT_TRUE(platHold(map.c_str(), handle));
  Bytes rest(1);
  EXPECT_EQ(platRead(handle, rest.data(), 1), 1);  // read on from where it was
  EXPECT_EQ(rest, Bytes{3});
  const std::wstring wide = testutil::FsPath(map).make_preferred().wstring();
  EXPECT_EQ(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(DeleteFileW(wide.c_str()), 0);
  const std::wstring wideOther = testutil::FsPath(other).make_preferred().wstring();
  EXPECT_EQ(MoveFileExW(wideOther.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING), 0);
  // A reader that shares what the hold does (its right to rename) may still read it.
  const HANDLE reader = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  EXPECT_EQ(platRenameHeld(handle, map.c_str(), other.c_str()), RenameResult::kTargetExists);
  EXPECT_EQ(platRenameHeld(handle, map.c_str(), backup.c_str()), RenameResult::kDone);
  platClose(handle);
  EXPECT_FALSE(testutil::Exists(map));
  EXPECT_EQ(testutil::ReadBytes(backup), (Bytes{1, 2, 3}));
  EXPECT_EQ(testutil::ReadBytes(other), Bytes{9});
  // A file another program writes cannot be held: it is in use.
  const HANDLE writer = CreateFileW(wideOther.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_EQ(platOpenFile(other.c_str(), handle), OpenResult::kOpened);  // opened to look at
  EXPECT_FALSE(platHold(other.c_str(), handle));
  EXPECT_TRUE(platFailedInUse());
  platClose(handle);
  CloseHandle(writer);
}

TEST_F(PlatformTest, SearchFindsOrdinaryFilesInNameOrderWithEitherSeparator) {
  for (const char* name : {"b.map", "A.MAP", "HIDDEN.MAP", "SYSTEM.MAP", "C.TXT"})
    testutil::WriteBytes(dir_ / name, Bytes{1});
  SetFileAttributesA(Win("HIDDEN.MAP").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA(Win("SYSTEM.MAP").c_str(), FILE_ATTRIBUTE_SYSTEM);
  std::filesystem::create_directory(dir_ / "DIR.MAP");
  const std::vector<std::string> expected = {"A.MAP", "b.map"};
  EXPECT_EQ(Search(Win("*.map")), expected);
  EXPECT_EQ(Search(dir_ / "*.MAP"), expected);
  EXPECT_EQ(Search(Win("?.Map")), expected);
  EXPECT_TRUE(Search(Win("*.ma5")).empty());
}

// A link to a map is no map of this folder; the file it names is.
TEST_F(PlatformTest, SearchPassesOverLinks) {
  testutil::WriteBytes(dir_ / "REAL.MAP", Bytes{1});
  if (CreateSymbolicLinkW(testutil::FsPath(dir_ / "LINK.MAP").make_preferred().c_str(),
                          testutil::FsPath(dir_ / "REAL.MAP").make_preferred().c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0)
    GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
  ASSERT_NE(GetFileAttributesW(testutil::FsPath(dir_ / "LINK.MAP").c_str()) &
                FILE_ATTRIBUTE_REPARSE_POINT,
            0u);
  EXPECT_EQ(Search(dir_ / "*.map"), std::vector<std::string>{"REAL.MAP"});
}

TEST_F(PlatformTest, ADrivePrefixSearchesThatDrivesCurrentFolder) {
  testutil::WriteBytes(dir_ / "E1M1.MAP", Bytes{1});
  const std::string drive = Win("").substr(0, 2);  // "C:"
  ASSERT_EQ(drive[1], ':');
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const std::vector<std::string> found = Search(drive + "*.map");
  const int h = platOpenRead((drive + "e1m1.map").c_str());
  std::filesystem::current_path(before);
  EXPECT_EQ(found, std::vector<std::string>{"E1M1.MAP"});
  ASSERT_NE(h, -1);
  platClose(h);
}

TEST_F(PlatformTest, FilesOpenWhateverTheCaseOfTheirNames) {
  testutil::WriteBytes(dir_ / "Level1.Map", Bytes{7, 8, 9});
  const int h = platOpenRead(Win("LEVEL1.MAP").c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(platFileLength(h), 3);
  mapup6::BYTE buf[3] = {};
  EXPECT_EQ(platRead(h, buf, 3), 3);
  EXPECT_EQ(buf[2], 9);
  EXPECT_TRUE(platClose(h));
  EXPECT_TRUE(platExists(Win("level1.map").c_str()));
  EXPECT_EQ(platCreateNew(Win("LEVEL1.map").c_str()), -1);  // it exists, in another case
}

// The read-only attribute comes from the map that was read, through its handle, whatever its
// name holds by then, and only with platCopyReadOnly, once the file is complete: until then the
// new file can still be flushed and removed.
TEST_F(PlatformTest, TheReadOnlyAttributeComesFromTheHandleLastAndItsFileCanStillBeRemoved) {
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    const std::string model = Win(readOnly ? "RO.MAP" : "RW.MAP");
    const std::string copy = Win(readOnly ? "RO.NEW" : "RW.NEW");
    const std::string moved = model + ".OLD";
    testutil::WriteBytes(model, Bytes{1});
    if (readOnly) SetFileAttributesA(model.c_str(), FILE_ATTRIBUTE_READONLY);
    const int read = platOpenRead(model.c_str());
    ASSERT_NE(read, -1);
    // Another program puts a file with the other mark under the map's name.
    ASSERT_NE(MoveFileA(model.c_str(), moved.c_str()), 0);
    testutil::WriteBytes(model, Bytes{2});
    if (!readOnly) SetFileAttributesA(model.c_str(), FILE_ATTRIBUTE_READONLY);
    const int h = platCreateNew(copy.c_str());
    ASSERT_NE(h, -1);
    EXPECT_EQ(platWrite(h, "x", 1), 1);
    EXPECT_TRUE(platCopyMode(read, h));
    EXPECT_EQ(GetFileAttributesA(copy.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(platCopyReadOnly(read, h));
    EXPECT_TRUE(platFlush(h));  // the handle open for writing may still flush it
    EXPECT_TRUE(platClose(h));
    EXPECT_TRUE(platClose(read));
    const ::DWORD attributes = GetFileAttributesA(copy.c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
    EXPECT_TRUE(platRemove(copy.c_str()));  // the tool's own file, read-only or not
    EXPECT_FALSE(testutil::Exists(copy));
    for (const std::string& name : {model, moved})  // so the folder can go
      SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The identity of a folder as another handle of it gives it.
FolderId IdOf(const std::string& folder) {
  const HANDLE h = CreateFileW(testutil::FsPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info = {};
  EXPECT_NE(GetFileInformationByHandle(h, &info), 0) << folder;
  CloseHandle(h);
  return {info.dwVolumeSerialNumber,
          (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

const char* const kOpenedNames[] = {"kOpened",     "kMissing", "kLink",
                                    "kNotAFolder", "kTooLong", "kRefused"};

// A folder opens as itself, by its path or as a name of its parent, with its identity; a link
// at its last component (a junction, or what Wine shows as a reparse point) is refused, as is a
// file, and nothing there is missing. The folders on the way are followed as typed.
TEST_F(PlatformTest, AFolderOpensAsItselfAndALinkAtItsLastComponentIsRefused) {
  std::filesystem::create_directories(testutil::FsPath(dir_ / "real/inner"));
  testutil::WriteBytes(dir_ / "file", Bytes{1});
  const testutil::FolderLink link(dir_.path(), "link", "real");
  const bool linked = link.made();
  const struct {
    std::string name;
    FolderOpened expected;
  } cases[] = {
      {"real", FolderOpened::kOpened},
      {"file", FolderOpened::kNotAFolder},
      {"none", FolderOpened::kMissing},
      {"link", FolderOpened::kLink},
  };
  OpenFolder parent;
  ASSERT_EQ(platOpenFolder((dir_.path() + "\\").c_str(), parent), FolderOpened::kOpened);
  EXPECT_TRUE(platSameFolder(parent.id, IdOf(dir_.path())));
  for (const auto& c : cases) {
    if (c.name == "link" && !linked) continue;
    for (const std::string& path : {Win(c.name), Win(c.name) + "\\", dir_ / c.name + "/"}) {
      SCOPED_TRACE(path);
      OpenFolder folder;
      const FolderOpened opened = platOpenFolder(path.c_str(), folder);
      EXPECT_EQ(opened, c.expected) << kOpenedNames[static_cast<int>(opened)];
      EXPECT_EQ(folder.handle != -1, c.expected == FolderOpened::kOpened);
      EXPECT_TRUE(opened != FolderOpened::kOpened ||
                  platSameFolder(folder.id, IdOf(dir_ / "real")));
      platCloseFolder(folder);
    }
    SCOPED_TRACE(c.name);
    OpenFolder folder;
    const FolderOpened opened = platOpenSubfolder(parent, c.name, folder);
    EXPECT_EQ(opened, c.expected) << kOpenedNames[static_cast<int>(opened)];
    EXPECT_TRUE(opened != FolderOpened::kOpened || platSameFolder(folder.id, IdOf(dir_ / "real")));
    platCloseFolder(folder);
  }
  OpenFolder folder;
  EXPECT_EQ(platOpenFolder(Win("none\\inner").c_str(), folder), FolderOpened::kMissing);
  EXPECT_EQ(platOpenFolder((Win("link") + "\\inner").c_str(), folder),
            linked ? FolderOpened::kOpened : FolderOpened::kMissing);  // on the way: followed
  platCloseFolder(folder);
  platCloseFolder(parent);
  if (!linked) GTEST_SKIP() << "no link to a folder could be made here";
}

// While the run holds a folder, no program may rename or remove it; once closed, it may, and a
// folder put under its name is another one.
TEST_F(PlatformTest, AnOpenFolderCannotBeRenamedOrRemovedAndAnotherUnderItsNameIsAnother) {
  const std::wstring maps = testutil::FsPath(dir_ / "maps").make_preferred().wstring();
  const std::wstring away = testutil::FsPath(dir_ / "away").make_preferred().wstring();
  std::filesystem::create_directory(maps);
  OpenFolder folder;
  ASSERT_EQ(platOpenFolder(Win("maps").c_str(), folder), FolderOpened::kOpened);
  const FolderId was = folder.id;
  EXPECT_EQ(MoveFileExW(maps.c_str(), away.c_str(), 0), 0);
  EXPECT_EQ(RemoveDirectoryW(maps.c_str()), 0);
  platCloseFolder(folder);
  ASSERT_NE(MoveFileExW(maps.c_str(), away.c_str(), 0), 0);
  ASSERT_NE(CreateDirectoryW(maps.c_str(), nullptr), 0);
  ASSERT_EQ(platOpenFolder(Win("maps").c_str(), folder), FolderOpened::kOpened);
  EXPECT_FALSE(platSameFolder(folder.id, was));
  platCloseFolder(folder);
}

// Names in letters of several scripts, beyond any one ANSI code page, each way; a pair of
// surrogates and a lone one (which Windows names may hold); and what is no UTF-8.
TEST(WidePathTest, ConvertsUtf8AndUtf16BothWays) {
  const struct {
    const char* utf8;
    std::wstring_view utf16;
  } cases[] = {
      {"E1M1.MAP", L"E1M1.MAP"},
      {"Уровень.MAP", L"Уровень.MAP"},
      {"地图.MAP", L"地图.MAP"},
      {"Niveau_été.MAP", L"Niveau_été.MAP"},
      {"🗺.MAP", L"\xD83D\xDDFA.MAP"},
      {"\xED\xA0\x80.MAP", L"\xD800.MAP"},
      {"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    wchar_t wide[64];
    ASSERT_EQ(Utf16FromUtf8(c.utf8, wide, std::size(wide)), static_cast<long>(c.utf16.size()));
    EXPECT_EQ(std::wstring_view(wide), c.utf16);
    char narrow[64];
    ASSERT_EQ(Utf8FromUtf16(c.utf16, narrow, sizeof narrow),
              static_cast<long>(std::strlen(c.utf8)));
    EXPECT_STREQ(narrow, c.utf8);
  }
  wchar_t out[8];
  for (const char* bad : {"\xC0\xAF", "\xE5\x9C", "\xFF", "\x80", "\xF4\x90\x80\x80", "a\xC3"})
    EXPECT_EQ(Utf16FromUtf8(bad, out, std::size(out)), -1) << bad;
  EXPECT_EQ(Utf16FromUtf8("abc", out, 3), -1);  // no room for the terminator
  EXPECT_EQ(Utf16FromUtf8("abc", out, 4), 3);
  char small[4];
  EXPECT_EQ(Utf8FromUtf16(L"\x5730", small, 3), -1);
  EXPECT_EQ(Utf8FromUtf16(L"\x5730", small, 4), 3);
}

// Short paths reach the system as typed; long ones in the long-path form of their full path.
TEST(WidePathTest, LongPathsTakeTheLongPathFormOfTheirFullPath) {
  const std::string folder(120, 'd');
  const std::wstring wideFolder(120, L'd');
  const struct {
    std::string path;
    std::wstring expected;
  } cases[] = {
      {"maps/E1.MAP", L"maps/E1.MAP"},
      {"C:\\maps\\..\\E1.MAP", L"C:\\maps\\..\\E1.MAP"},
      {"C:/" + folder + "/./x/../" + folder + "/" + folder + "/E1.MAP",
       L"\\\\?\\C:\\" + wideFolder + L"\\" + wideFolder + L"\\" + wideFolder + L"\\E1.MAP"},
      {"//server/share/" + folder + "/" + folder + "/E1.MAP",
       L"\\\\?\\UNC\\server\\share\\" + wideFolder + L"\\" + wideFolder + L"\\E1.MAP"},
      {"\\\\?\\C:\\x/./E1.MAP", L"\\\\?\\C:\\x/./E1.MAP"},  // already in that form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const WidePath wide(c.path);
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(std::wstring(wide.c_str()), c.expected);
  }
  EXPECT_FALSE(WidePath("a\xFF.MAP").ok());
  EXPECT_FALSE(WidePath("C:/" + std::string(kWidePathSize, 'x')).ok());
}

// Each WidePath holds a text of its own, however many are alive at once: a short one as typed,
// one whose full path passes the classic limit in the long-path form.
TEST(WidePathTest, PathsAliveAtOnceKeepTheirOwnTexts) {
  constexpr std::size_t kAlive = 8;  // more than any call holds
  std::string paths[kAlive];
  std::optional<WidePath> held[kAlive];
  for (std::size_t i = 0; i < kAlive; ++i) {
    paths[i] = "C:\\" + std::string(60 * i + 1, static_cast<char>('A' + i)) + ".MAP";
    held[i].emplace(paths[i]);
  }
  for (std::size_t i = 0; i < kAlive; ++i) {
    SCOPED_TRACE(i);
    const std::wstring typed(paths[i].begin(), paths[i].end());
    ASSERT_TRUE(held[i]->ok());
    EXPECT_EQ(std::wstring(held[i]->c_str()), typed.size() < MAX_PATH ? typed : L"\\\\?\\" + typed);
  }
}

// What the observer of names was told, each made ("+") or removed ("-").
std::vector<std::string> told;

// WidePaths made while told, as an observer that reaches the platform again makes them.
constexpr std::size_t kMadeInCallback = 3;
void TellMakingWidePaths(const char* path, std::size_t nameAt, bool made) {
  std::optional<WidePath> held[kMadeInCallback];
  for (auto& h : held) h.emplace(path);
  told.push_back(std::string(1, made ? '+' : '-').append(path + nameAt));
}

int TakeMakingWidePaths(void* names, const FolderEntry& entry) {
  std::optional<WidePath> held[kMadeInCallback];
  for (auto& h : held) h.emplace(entry.name);
  if (entry.kind == EntryKind::kFile)
    static_cast<std::vector<std::string>*>(names)->emplace_back(entry.name);
  return kFindOk;
}

// The observer of names and the taker of a folder's entries may reach the platform again, and
// make WidePaths of their own while the call that runs them holds its own.
TEST_F(PlatformTest, CallbacksMakeWidePathsOfTheirOwn) {
  const std::string temp = Win("E1.MU~"), map = Win("E1.MAP");
  told.clear();
  platObserveNames(TellMakingWidePaths);
  const int h = platCreateNew(temp.c_str());
  if (h != -1) platClose(h);
  const RenameResult renamed = platRenameNoReplace(temp.c_str(), map.c_str());
  std::vector<std::string> names;
  const int listed = platListFolder((dir_.path() + "/").c_str(), TakeMakingWidePaths, &names);
  const bool removed = platRemove(map.c_str());
  platObserveNames(nullptr);
  ASSERT_NE(h, -1);
  EXPECT_EQ(renamed, RenameResult::kDone);
  EXPECT_EQ(listed, kFindOk);
  EXPECT_EQ(names, std::vector<std::string>{"E1.MAP"});
  EXPECT_TRUE(removed);
  EXPECT_EQ(told, (std::vector<std::string>{"+E1.MU~", "+E1.MAP", "-E1.MU~", "-E1.MAP"}));
}

// The names of the tool are UTF-8; the ANSI code page, which the suite runs under, holds
// at most some of these.
TEST_F(PlatformTest, NamesOutsideTheAnsiCodePageAreFoundOpenedAndRenamedAsThemselves) {
  EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "these names must be foreign to the code page";
  const std::vector<std::string> names = {"Niveau_été.MAP", "Уровень.MAP", "地图.MAP", "🗺.MAP"};
  for (const std::string& name : names) {
    const std::string path = dir_ / name;
    const int h = platCreateNew(path.c_str());
    ASSERT_NE(h, -1) << name;
    EXPECT_EQ(platWrite(h, name.data(), static_cast<long>(name.size())),
              static_cast<long>(name.size()));
    EXPECT_TRUE(platClose(h));
  }
  EXPECT_EQ(Search(dir_ / "*.map"), names);  // in byte order
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir_ / name;
    const std::string backup = path.substr(0, path.size() - 3) + "MA5";
    EXPECT_TRUE(platExists(path.c_str()));
    EXPECT_EQ(platRenameNoReplace(path.c_str(), backup.c_str()), RenameResult::kDone);
    EXPECT_EQ(testutil::ReadBytes(backup), Bytes(name.begin(), name.end()));
    const int h = platOpenRead(backup.c_str());
    ASSERT_NE(h, -1);
    EXPECT_EQ(platFileLength(h), static_cast<long>(name.size()));
    EXPECT_TRUE(platClose(h));
    EXPECT_TRUE(platRemove(backup.c_str()));
    EXPECT_FALSE(platExists(backup.c_str()));
  }
}

// Deeper than 260 characters, as a map under a user's Documents folder may be.
TEST_F(PlatformTest, PathsLongerThanTheClassicLimitOpenRenameAndSearch) {
  std::string deep = dir_.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'f');
  std::filesystem::create_directories(testutil::FsPath(deep));
  const std::string map = deep + "\\E1.MAP", backup = deep + "/E1.MA5";
  const int h = platCreateNew(map.c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(platWrite(h, "map", 3), 3);
  EXPECT_TRUE(platClose(h));
  EXPECT_EQ(Search(deep + "/*.map"), std::vector<std::string>{"E1.MAP"});
  EXPECT_TRUE(platExists(map.c_str()));
  EXPECT_EQ(platRenameNoReplace(map.c_str(), backup.c_str()), RenameResult::kDone);
  const int r = platOpenRead(backup.c_str());
  ASSERT_NE(r, -1);
  EXPECT_EQ(platFileLength(r), 3);
  EXPECT_TRUE(platClose(r));
  EXPECT_TRUE(platRemove(backup.c_str()));
}

// Another program's handle that shares nothing refuses every call; one that shares reading
// lets the file be read, but not renamed or deleted. Other failures are no such case.
TEST_F(PlatformTest, AFileHeldOpenElsewhereFailsAsInUse) {
  const std::string map = dir_ / "M.MAP", backup = dir_ / "M.MA5";
  testutil::WriteBytes(map, Bytes{1, 2});
  for (::DWORD share : {::DWORD{0}, ::DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE(share);
    const HANDLE held =
        CreateFileA(map.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int h = platOpenRead(map.c_str());
    EXPECT_EQ(h != -1, share != 0);
    if (h != -1) {
      EXPECT_TRUE(platClose(h));
    } else {
      EXPECT_TRUE(platFailedInUse());
    }
    EXPECT_EQ(platRenameNoReplace(map.c_str(), backup.c_str()), RenameResult::kFailed);
    EXPECT_TRUE(platFailedInUse());
    EXPECT_EQ(platOpenRead((dir_ / "NONE.MAP").c_str()), -1);
    EXPECT_FALSE(platFailedInUse());
    EXPECT_FALSE(platRemove(map.c_str()));
    EXPECT_TRUE(platFailedInUse());
    CloseHandle(held);
  }
  EXPECT_EQ(testutil::ReadBytes(map), (Bytes{1, 2}));
  EXPECT_FALSE(testutil::Exists(backup));
}

// Working in a folder, every file service on a name in it reaches the folder that was opened:
// a folder above it renamed and another put under the old path (which Wine lets a program do)
// does not take the names elsewhere. Opens go through the folder's handle; a rename or removal,
// which Wine makes by the path a file was opened under, is refused, as is the listing by that
// path.
TEST_F(PlatformTest, WorkingInAFolderNoNameReachesAnotherFolderUnderItsPath) {
  const std::string typed = Win("top\\maps\\");
  std::filesystem::create_directories(testutil::FsPath(dir_ / "top/maps"));
  testutil::WriteBytes(dir_ / "top/maps/E1.MAP", Bytes{1, 2});
  testutil::WriteBytes(dir_ / "top/maps/E0.MU~", Bytes{});
  OpenFolder folder;
  ASSERT_EQ(platOpenFolder(typed.c_str(), folder), FolderOpened::kOpened);
  platWorkIn(typed, &folder);
  const std::wstring top = testutil::FsPath(dir_ / "top").make_preferred().wstring();
  const std::wstring away = testutil::FsPath(dir_ / "away").make_preferred().wstring();
  if (MoveFileExW(top.c_str(), away.c_str(), 0) == 0) {
    platWorkIn({}, nullptr);
    platCloseFolder(folder);
    GTEST_SKIP() << "the system keeps the folders above an open folder too (error "
                 << GetLastError() << ")";
  }
  std::filesystem::create_directories(testutil::FsPath(dir_ / "top/maps"));
  testutil::WriteBytes(dir_ / "top/maps/E1.MAP", Bytes{9});
  testutil::WriteBytes(dir_ / "top/maps/E0.MU~", Bytes{9});
  const std::string map = typed + "E1.MAP", backup = typed + "E1.MA5", made = typed + "E1.MU~";
  int read = platOpenRead(map.c_str());
  Bytes head(2);
  const long got = read == -1 ? -1 : platRead(read, head.data(), 2);
  const int h = platCreateNew(made.c_str());
  if (h != -1) platClose(h);
  const bool exists = platExists(made.c_str());
  const RenameResult renamed = platRenameNoReplace(map.c_str(), backup.c_str());
  const bool held = read != -1 && platHold(map.c_str(), read);
  const RenameResult renamedHeld =
      held ? platRenameHeld(read, map.c_str(), backup.c_str()) : RenameResult::kDone;
  if (read != -1) platClose(read);
  const bool removed = platRemove((typed + "E0.MU~").c_str());
  std::vector<std::string> names;
  const int listed = platListFolder(typed.c_str(), TakeMakingWidePaths, &names);
  platWorkIn({}, nullptr);
  platCloseFolder(folder);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(head, (Bytes{1, 2}));
  EXPECT_NE(h, -1);
  EXPECT_TRUE(exists);
  EXPECT_EQ(renamed, RenameResult::kFailed);
  EXPECT_TRUE(held);
  EXPECT_EQ(renamedHeld, RenameResult::kFailed);
  EXPECT_FALSE(removed);
  EXPECT_EQ(listed, kFindAccessDenied);
  EXPECT_TRUE(names.empty());
  using Files = std::map<std::string, Bytes>;
  EXPECT_EQ(testutil::Snapshot(dir_ / "away/maps"),
            (Files{{"E0.MU~", {}}, {"E1.MAP", {1, 2}}, {"E1.MU~", {}}}));
  EXPECT_EQ(testutil::Snapshot(dir_ / "top/maps"), (Files{{"E0.MU~", {9}}, {"E1.MAP", {9}}}));
}

TEST_F(PlatformTest, MemoryReportHasTheHostsFigures) {
  DPMI_MEMINFO info;
  platGetMemInfo(&info);
  EXPECT_GT(info.TotalPhysicalPages, 0u);
  EXPECT_LE(info.NumFreePages, info.TotalPhysicalPages);
  EXPECT_EQ(info.LinearAddrPages, 0xFFFFFFFFu);
}

// The text of the last failure is each thread's own: a thread that reports one of its own
// meanwhile leaves the text another holds as it was.
TEST(PlatformErrorTextTest, EachThreadKeepsTheTextOfItsOwnLastFailure) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  const char* mine = platLastErrorText();
  const std::string said = mine;
  std::string theirs;
  std::thread([&] {
    SetLastError(ERROR_ACCESS_DENIED);
    theirs = platLastErrorText();
  }).join();
  EXPECT_FALSE(said.empty());
  EXPECT_FALSE(theirs.empty());
  EXPECT_NE(theirs, said);
  EXPECT_EQ(std::string(mine), said);
}

}  // namespace
