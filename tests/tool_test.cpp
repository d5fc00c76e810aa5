// The tool end to end: real files in a fresh folder, the built binary, its console output.
#include "support/tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "cmdline.h"
#include "convert.h"
#include "mapgen.h"
#include "mapup6.h"
#include "support/batch.h"
#include "version.h"

#ifndef _WIN32
#include "support/programs.h"
#endif

namespace {

using testutil::Bytes;
using testutil::Snapshot;
using testutil::TempDir;

// The reference for runs with several maps: the same bytes converted by the tool in a folder of
// their own. The check inside is EXPECT_EQ because ASSERT_EQ cannot be used in a function that
// returns a value.
Bytes ConvertedAlone(const Bytes& v5) {
  TempDir dir;
  testutil::WriteBytes(dir / "ALONE.MAP", v5);
  const tool::Outcome r = tool::Run(dir.path(), {"ALONE.MAP"});
  EXPECT_EQ(r.out, "ALONE.MAP => ALONE.MAP OK.\n");
  return testutil::ReadBytes(dir / "ALONE.MAP");
}

// Reads the last four bytes in the host's byte order, so the image must hold at least four. The
// copy avoids a read through a pointer that may not be aligned.
std::uint32_t Trailer(const Bytes& image) {
  std::uint32_t crc = 0;
  std::memcpy(&crc, image.data() + image.size() - 4, 4);
  return crc;
}

// Checks the result in two ways: by its checksum, and against ConvertImage called directly on the
// same input.
TEST(ToolTest, WorkedExampleConvertsWithItsBackup) {
  TempDir dir;
  const Bytes input = mapgen::WorkedExample().Image();
  testutil::WriteBytes(dir / "LEVEL1.MAP", input);
  const tool::Outcome r = tool::Run(dir.path(), {"LEVEL1.MAP"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "LEVEL1.MAP => LEVEL1.MAP OK.\n");
  const auto files = Snapshot(dir.path());
  // Fatal on a wrong count, so the lookups below are not reached with a file missing or left over.
  ASSERT_EQ(files.size(), 2u);  // no temporary file is left
  EXPECT_EQ(files.at("LEVEL1.MA5"), input);
  const Bytes& v6 = files.at("LEVEL1.MAP");
  ASSERT_EQ(v6.size(), 663u);
  // The trailer covers everything before itself: 663 - 4 = 659 bytes.
  EXPECT_EQ(Trailer(v6), crc32(0, v6.data(), 659));

  mapup6::MapImage expected;
  // ConvertImage gets a copy to work on, so `input` stays what was written to the folder whatever
  // happens to the buffer.
  Bytes copy = input;
  // Has to succeed before `expected` is read, hence the fatal check.
  ASSERT_EQ(mapup6::ConvertImage(copy.data(), 650, expected), mapup6::Conversion::kConverted);
  EXPECT_EQ(v6, Bytes(expected.bytes.get(), expected.bytes.get() + expected.length));
}

// Three different maps go through one process, and each result must equal that of a process that
// saw no other map. Anything carried over from one map to the next would show as a difference in
// bytes.
TEST(ToolTest, SeveralMapsInOneRunDoNotAffectEachOther) {
  TempDir dir;
  const Bytes a = mapgen::MaximalMap(2).Image();
  const Bytes b = mapgen::WorkedExample().Image();
  const Bytes c = mapgen::RandomMap(7, 30, 90, 40, 1).Image();
  testutil::WriteBytes(dir / "A.MAP", a);
  testutil::WriteBytes(dir / "B.MAP", b);
  testutil::WriteBytes(dir / "C.MAP", c);
  const tool::Outcome r = tool::Run(dir.path(), {"*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "A.MAP => A.MAP OK.\nB.MAP => B.MAP OK.\nC.MAP => C.MAP OK.\n");
  EXPECT_EQ(testutil::ReadBytes(dir / "B.MAP"), ConvertedAlone(b));
  EXPECT_EQ(testutil::ReadBytes(dir / "C.MAP"), ConvertedAlone(c));
  EXPECT_EQ(testutil::ReadBytes(dir / "A.MAP"), ConvertedAlone(a));
}

TEST(ToolTest, OtherFilesAreSkippedUntouched) {
  TempDir dir;
  // A file that is already version 6 is made by the tool itself, so this row follows the format
  // the tool writes.
  testutil::WriteBytes(dir / "NEW.MAP", ConvertedAlone(mapgen::WorkedExample().Image()));
  testutil::WriteBytes(dir / "TEXT.MAP", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p'});
  const auto before = Snapshot(dir.path());
  // The pattern is in lower case and the names in upper case, so this also holds matching to
  // ignore case.
  const tool::Outcome r = tool::Run(dir.path(), {"*.map"});
  // Skipping is not a failure: the exit code stays 0 though nothing was converted.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "NEW.MAP not expected format, skipping (already version 6)\nTEXT.MAP not expected "
            "format, skipping\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(ToolTest, ShortFilesEndTheRunWithAReadOverflow) {
  const Bytes example = mapgen::WorkedExample().Image();
  // Nothing at all, five bytes, and everything but the last byte: the error is the same wherever
  // the map ends too early.
  for (const Bytes& shortMap : {Bytes{}, Bytes(example.begin(), example.begin() + 5),
                                Bytes(example.begin(), example.end() - 1)}) {
    SCOPED_TRACE(shortMap.size());
    TempDir dir;
    testutil::WriteBytes(dir / "A.MAP", example);
    testutil::WriteBytes(dir / "B.MAP", shortMap);
    testutil::WriteBytes(dir / "C.MAP", example);
    const tool::Outcome r = tool::Run(dir.path(), {"*"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "A.MAP => A.MAP OK.\nB.MAP src\\iob (14): Read buffer overflow (the map ends before "
              "its records do)\n" +
                  tool::kStopped + "\n");
    const auto files = Snapshot(dir.path());
    // A.MAP with its backup, B.MAP and C.MAP: four files, so neither a backup nor a temporary file
    // was left for B.MAP.
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(files.at("B.MAP"), shortMap);
    EXPECT_EQ(files.at("C.MAP"), example);  // the rest of the queue is not processed
  }
}

// Without -k a map's own error ends the run, and its last line says that the maps after it
// were left as they were and that -k goes on: only where a map came after it, whether the
// error is of the map in hand, of the one before it committed while it is read, or of the
// last one once the queue is read.
TEST(ToolTest, AMapsErrorThatEndsTheRunSaysTheMapsAfterItWereLeft) {
  const Bytes good = mapgen::WorkedExample().Image();
  // A cut map fails while it is read; a backup already in place (`kept`) fails a good map only at
  // its commit. The cases need both, as the two errors come at different points of the queue.
  const Bytes cut(good.begin(), good.end() - 1);
  const Bytes kept = {'k', 'e', 'p', 't'};
  const std::string overflow =
      " src\\iob (14): Read buffer overflow (the map ends before its records do)\n";
  // Error 790 names the backup by its path, then the file in plain words, as its folder lists it.
  const auto taken = [](const std::string& map, const std::string& backup) {
    // The text after the last slash is the bare file name: "maps/a.ma5" gives "a.ma5". For "B.MA5"
    // there is no slash, `npos + 1` is 0 and the whole name is used.
    return map + " => " + map + " src\\mapup6 (790): MA5 backup file already exists: " + backup +
           " (the file " + backup.substr(backup.rfind('/') + 1) +
           " may hold the only original of this map: keep it, move it to another folder, then "
           "run again)\n";
  };
  const std::string stopped = tool::kStopped + "\n";
  // `converted` holds names as they stand in `files`; a file not listed there must keep its bytes,
  // a backup that was in the way included.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;
    std::string out;
    std::set<std::string> converted;
  } cases[] = {
      {"the first map's error, with two after it",
       {{"A.MAP", cut}, {"B.MAP", good}, {"C.MAP", good}},
       {"*"},
       "A.MAP" + overflow + stopped,
       {}},
      {"the last map's error: nothing came after it",
       {{"A.MAP", good}, {"B.MAP", cut}},
       {"*"},
       "A.MAP => A.MAP OK.\nB.MAP" + overflow,
       {"A.MAP"}},
      {"the commit of the map before the last, found while the last is read",
       {{"maps/A.MAP", good}, {"maps/a.ma5", kept}, {"maps/B.MAP", good}},
       {"maps/A", "maps/B"},
       taken("maps/A.MAP", "maps/a.ma5") + stopped,
       {}},
      {"the commit of the last map, once the queue is read",
       {{"A.MAP", good}, {"B.MAP", good}, {"B.MA5", kept}},
       {"A", "B"},
       "A.MAP => A.MAP OK.\n" + taken("B.MAP", "B.MA5"),
       {"A.MAP"}},
      {"a later argument's map",
       {{"A.MAP", cut}, {"B.MAP", good}},
       {"a", "b"},
       "A.MAP" + overflow + stopped,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Made for every case, though only one puts files in it, so the writes below need not create
    // folders.
    std::filesystem::create_directory(testutil::FsPath(dir / "maps"));
    for (const auto& [name, bytes] : c.files) testutil::WriteBytes(dir / name, bytes);
    const tool::Outcome r = tool::Run(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    for (const auto& [name, bytes] : c.files) {
      // For a converted map the expected bytes are computed from the input; for the others they
      // are the input itself.
      const bool converted = c.converted.count(name) != 0;
      EXPECT_EQ(testutil::ReadBytes(dir / name), converted ? batch::Converted(bytes) : bytes)
          << name;
    }
  }
}

#ifndef _WIN32  // strace's fault injection
// An error that ends the run whatever -k says is no map's own: its line is the last, with no
// word of -k. A folder whose flush fails (804) has its maps renamed already, and the maps of
// the next folder are not begun.
TEST(ToolTest, AnErrorOfTheRunSaysNothingOfKeepGoing) {
  const std::string strace = programs::Find("strace");
  // Being installed is not enough: tracing may be forbidden where the tests run, as in some
  // containers, and then there is no fault to inject.
  if (strace.empty() || !programs::CanTrace(strace)) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const Bytes good = mapgen::WorkedExample().Image();
  std::filesystem::create_directory(testutil::FsPath(dir / "a"));
  std::filesystem::create_directory(testutil::FsPath(dir / "b"));
  testutil::WriteBytes(dir / "a/A.MAP", good);
  testutil::WriteBytes(dir / "b/B.MAP", good);
  testutil::RunOptions options;
  options.cwd = dir.path();
  // An inherited DEBUG could change the output: with "console" the error line is shown twice.
  options.env["DEBUG"] = std::nullopt;
  // strace holds the process through ptrace, under which LeakSanitizer does not work, so a
  // sanitized binary needs options of its own here.
  options.env["ASAN_OPTIONS"] = programs::AsanOptionsUnderTracer();
  // The same output is expected with and without -k, which is what shows that the error is not
  // treated as a map's own.
  for (const char* keepGoing : {"", "-k"}) {
    SCOPED_TRACE(keepGoing);
    // Only the flush of the folder a/ is a call on that path.
    std::vector<std::string> argv = {
        strace,    "-f", "-qq", "-o", "/dev/null", "-P", dir / "a", "-e", "inject=fsync:error=EIO",
        MAPUP6_BIN};
    // The empty string stands for no switch and is not passed on, as it would reach the tool as an
    // empty argument.
    if (*keepGoing != '\0') argv.push_back(keepGoing);
    argv.insert(argv.end(), {"-j1", "a", "b"});  // b's side run might convert B.MAP meanwhile
    const testutil::RunResult r = testutil::Run(argv, options);
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              "a/A.MAP => a/A.MAP src\\mapup6 (804): Error flushing the folder of the new MAP file "
              "to disk (Input/output error)\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(testutil::ReadBytes(dir / "b/B.MAP"), good);
    // The flush failed after the renames, so A.MAP is already version 6 and A.MA5 holds the
    // original. Putting the original back under its name gives the second pass the same start;
    // otherwise it would meet a converted map and no error of the flush.
    std::filesystem::remove(testutil::FsPath(dir / "a/A.MAP"));
    std::filesystem::rename(testutil::FsPath(dir / "a/A.MA5"), testutil::FsPath(dir / "a/A.MAP"));
  }
}
#endif

// The arguments are lower case and have no extension, while the output names the files as the
// folder lists them.
TEST(ToolTest, EmptyMapBecomes49BytesAndTrailingBytesAreDropped) {
  TempDir dir;
  mapgen::Map5 withTail = mapgen::WorkedExample();
  // A hundred bytes after the last record, which the converted map must not contain.
  withTail.trailing = Bytes(100, 0xAB);
  tool::WriteMap(dir / "EMPTY.MAP", mapgen::EmptyMap());
  tool::WriteMap(dir / "TAIL.MAP", withTail);
  const tool::Outcome r = tool::Run(dir.path(), {"empty", "tail"});
  EXPECT_EQ(r.out, "EMPTY.MAP => EMPTY.MAP OK.\nTAIL.MAP => TAIL.MAP OK.\n");
  const Bytes empty = testutil::ReadBytes(dir / "EMPTY.MAP");
  ASSERT_EQ(empty.size(), 49u);
  // 49 bytes are 45 of content and 4 of trailer.
  EXPECT_EQ(Trailer(empty), crc32(0, empty.data(), 45));
  // Equal to the conversion of the same map without its tail, byte for byte.
  EXPECT_EQ(testutil::ReadBytes(dir / "TAIL.MAP"), ConvertedAlone(mapgen::WorkedExample().Image()));
}

// One way to make a conversion fail: `prepare` puts files in its way, `options` limit the process.
// `prepare` is a plain function pointer, so its lambdas cannot capture and get the folder as an
// argument.
struct Refusal {
  const char* name;
  void (*prepare)(const TempDir&);
  testutil::RunOptions options;
  std::string out;
};

TEST(ToolTest, FailuresLeaveTheFolderAsItWas) {
  const std::string head = "LEVEL1.MAP => LEVEL1.MAP ";
  std::vector<Refusal> cases = {
      {"backup present",
       [](const TempDir& d) {
         testutil::WriteBytes(d / "LEVEL1.MA5", Bytes{1, 2, 3});
       },
       {},
       head + "src\\mapup6 (790): MA5 backup file already exists: LEVEL1.MA5 (the file "
              "LEVEL1.MA5 may hold the only original of this map: keep it, move it to another "
              "folder, then run again)\n"},
      {"temporary file of an interrupted run",
       [](const TempDir& d) { testutil::WriteBytes(d / "LEVEL1.MU~", Bytes{9}); },
       {},
       "LEVEL1.MU~ left by an interrupted run\n" + head +
           "src\\mapup6 (795): MU~ file of an interrupted run is in the way\n"},
  };
#ifndef _WIN32
  // The converted map has 663 bytes, so 662 fails at the very last one and 0 at the first. The
  // values between end the write part of the way through.
  for (std::uint64_t limit : {0, 1, 100, 512, 662}) {
    testutil::RunOptions o;
    o.fileSizeLimit = limit;
    cases.push_back({"file size limit", [](const TempDir&) {}, o,
                     head + "src\\mapup6 (799): Error writing MAP file (File too large)\n"});
  }
#endif
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tool::WriteMap(dir / "LEVEL1.MAP", mapgen::WorkedExample());
    c.prepare(dir);
    // Taken after `prepare`, so the file that was in the way must survive the run as well.
    const auto before = Snapshot(dir.path());
    const tool::Outcome r = tool::Run(dir.path(), {"LEVEL1.MAP"}, c.options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    // Also shows that a file written in part is gone again and that the map still has its name and
    // bytes.
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// The worked example again with only the minor version changed, so that the values read below
// depend on that number.
TEST(ToolTest, MinorThreeGetsNoFixups) {
  TempDir dir;
  mapgen::Map5 map = mapgen::WorkedExample();
  map.minor = 3;
  tool::WriteMap(dir / "M3.MAP", map);
  EXPECT_EQ(tool::Run(dir.path(), {"M3.MAP"}).out, "M3.MAP => M3.MAP OK.\n");
  const Bytes v6 = testutil::ReadBytes(dir / "M3.MAP");
  // Fatal, as the checks below index into the image.
  ASSERT_EQ(v6.size(), 663u);
  // The shift binds tighter than the bitwise or, so this is a 16-bit value with its low byte
  // first: 0x68 at offset 125 and 0x02 at 126 make 0x0268, which is 616.
  EXPECT_EQ(v6[91 + 34] | v6[91 + 35] << 8, 616);  // still a slide sector
  // Read the same way at offsets 499 and 500: 0x00 and 0x06 make 0x0600, which is 1536.
  EXPECT_EQ(v6[471 + 28] | v6[471 + 29] << 8, 1536);
}

// A heap block that cannot be had, made real by the address-space limit: every limit ends in
// a converted map, a clean memory error with the folder as it was, or a loader that fails.
#ifndef _WIN32  // address-space limits and permission bits are POSIX matters
TEST(ToolTest, MemoryThatCannotBeHadIsAFatalErrorThatChangesNothing) {
#ifdef MAPUP6_SANITIZED
  // AddressSanitizer reserves a huge range of addresses for its shadow memory, far more than the
  // limits tried here.
  GTEST_SKIP() << "a sanitized binary cannot start under an address-space limit";
#endif
  TempDir dir;
  const Bytes input = mapgen::MaximalMap().Image();
  // Starts each attempt from the same folder: a backup from an earlier success is removed, since
  // it would stop the next conversion, and the original is written again. The first `unlink` finds
  // nothing, which does no harm.
  auto attempt = [&](std::uint64_t limit) {
    unlink((dir / "X.MA5").c_str());
    testutil::WriteBytes(dir / "X.MAP", input);
    testutil::RunOptions o;
    o.addressSpaceLimit = limit;
    o.cwd = dir.path();
    o.env["DEBUG"] = std::nullopt;
    return testutil::Run({MAPUP6_BIN, "X.MAP"}, o);
  };
  // Halves the range between 1 MiB, taken as too little, and 256 MiB, taken as enough. A limit
  // that converts becomes `high`, any other `low`, so `high` stays on the side that works. The gap
  // of 255 MiB falls to 16320 bytes after 14 runs, and the loop stops.
  std::uint64_t low = 1 << 20, high = 256 << 20;  // the smallest limit that converts
  while (high - low > 16384) {
    const std::uint64_t mid = (low + high) / 2;
    (attempt(mid).exitCode == 0 ? high : low) = mid;
  }
  std::set<std::string> seen;
  // Goes down from the smallest limit that works in steps of 64 KiB for 3 MiB, at most 48 runs, to
  // meet the point where each allocation is the one refused. The bound is a sum because `high - 3
  // MiB` would wrap around for a small `high`.
  for (std::uint64_t limit = high; limit + (3 << 20) > high && limit > 16384; limit -= 65536) {
    const testutil::RunResult r = attempt(limit);
    if (r.exitCode == 127) continue;  // too little even to start
    // A crash or a signal must not pass as a refusal, so any other exit code ends the test.
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << " at " << limit;
    // A limit below `high` may still convert, as the search is only accurate to its last gap.
    if (r.exitCode == 0) continue;
    const std::string line = r.out.substr(r.out.find('\n') + 1);
    const std::set<std::string> memoryErrors = {
        "X.MAP src\\mapup6 (1000): not enough memory for file search\n",
        "X.MAP src\\mapup6 (400): not enough memory for MAP file\n",
        "X.MAP src\\mapup6 (760): not enough memory for new MAP image\n"};
    ASSERT_EQ(memoryErrors.count(line), 1u) << line << " at " << limit;
    // Keeps the number between the first pair of brackets: "X.MAP src\mapup6 (400): ..." gives
    // "400".
    seen.insert(line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1));
    // X.MAP alone: no backup and no temporary file.
    EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
    EXPECT_EQ(testutil::ReadBytes(dir / "X.MAP"), input);
  }
  EXPECT_EQ(seen.count("400"), 1u);  // both heap blocks of a map were refused somewhere
  EXPECT_EQ(seen.count("760"), 1u);
}

TEST(ToolTest, TheNewMapKeepsThePermissionsOfTheOriginal) {
  TempDir dir;
  tool::WriteMap(dir / "LEVEL1.MAP", mapgen::WorkedExample());
  // The last two modes carry the set-group-ID and set-user-ID bits, which a system may clear when
  // a file is written or changes owner, so they are the easiest to lose.
  for (mode_t mode : {0640, 0600, 0444, 0755, 02755, 04755}) {
    SCOPED_TRACE(mode);
    // The backup of the pass before would stop this one with error 790. On the first pass there is
    // none, and `remove` just returns false.
    std::filesystem::remove(dir / "LEVEL1.MA5");
    tool::WriteMap(dir / "LEVEL1.MAP", mapgen::WorkedExample());
    chmod((dir / "LEVEL1.MAP").c_str(), mode);
    EXPECT_EQ(tool::Run(dir.path(), {"LEVEL1.MAP"}).exitCode, 0);
    struct stat st;
    // Fatal, since `st` holds nothing usable if the call fails.
    ASSERT_EQ(stat((dir / "LEVEL1.MAP").c_str(), &st), 0);
    // The mask drops the file type and keeps the nine permission bits and the three special ones.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

#endif

// The content is a valid version 5 map, so it is the name that keeps it from being converted.
TEST(ToolTest, ABackupGivenAsAMapIsNeverConverted) {
  TempDir dir;
  tool::WriteMap(dir / "X.MA5", mapgen::WorkedExample());
  const auto before = Snapshot(dir.path());
  const tool::Outcome r = tool::Run(dir.path(), {"X.MA5"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "X.MA5 backup kept by an earlier run, skipping\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(ToolTest, ErrorLineIsShownTwiceWithConsoleDebugOutput) {
  TempDir dir;
  testutil::WriteBytes(dir / "E.MAP", Bytes{});
  testutil::RunOptions o;
  o.env["DEBUG"] = "console";
  const std::string line =
      "src\\iob (14): Read buffer overflow (the map ends before its records do)\n";
  // The map's name stands once, before the first copy; the second copy is the bare error line.
  EXPECT_EQ(tool::Run(dir.path(), {"E.MAP"}, o).out, "E.MAP " + line + line);
}

// --- The command line ------------------------------------------------------------------------

using tool::kUsage;

// The argument is repeated in full, even the one of 151 characters among the cases below.
std::string Invalid(const std::string& arg) {
  return "Invalid argument: " + arg + "\n";
}

// One command line for a folder that holds A.MAP and -B.MAP, two names of which the second looks
// like a switch.
struct CommandLine {
  std::vector<std::string> args;  // "@" stands for the folder's absolute path
  std::string out;                // after the banner; "@" as in the arguments
  int exitCode;
  std::set<std::string> converted;  // of A.MAP and -B.MAP; the other stays as it was
};

// Rows shared by all platforms first, then those that depend on whether a slash begins a switch or
// a path.
std::vector<CommandLine> CommandLines() {
  const std::string version = std::string(mapup6::kTitle) + " " + mapup6::kProjectVersion + "\n";
  std::vector<CommandLine> cases = {
      {{"--help"}, kUsage, 0, {}},
      {{"--HELP"}, kUsage, 0, {}},
      {{"--version"}, version, 0, {}},
      {{"a", "--help", "-x"}, kUsage, 0, {}},  // acts where it stands; nothing is converted
      {{"--version", "a"}, version, 0, {}},
      {{tool::Switch("h")}, kUsage, 0, {}},  // as almost every tool takes it
      {{tool::Switch("H")}, kUsage, 0, {}},
      {{"a", tool::Switch("kh"), "-x"}, kUsage, 0, {}},  // among letters, where it stands
      {{tool::Switch("hk")}, kUsage, 0, {}},
      {{tool::Switch("hx")}, Invalid(tool::Switch("hx")), 1, {}},  // refused as a whole
      {{"--hel"}, Invalid("--hel"), 1, {}},
      {{"--helpx"}, Invalid("--helpx"), 1, {}},
      {{"--help--version"}, Invalid("--help--version"), 1, {}},
      {{"-x"}, Invalid("-x"), 1, {}},
      {{"a", "-" + std::string(150, 'x')}, Invalid("-" + std::string(150, 'x')), 1, {}},
      {{"-"}, Invalid("-"), 1, {}},
      {{"a", "-b"}, Invalid("-b"), 1, {}},
      {{"--"}, "", 0, {}},
      {{"--", "-b"}, "-B.MAP => -B.MAP OK.\n", 0, {"-B.MAP"}},
      {{"--", "--help", "a"}, "--help.MAP not found\nA.MAP => A.MAP OK.\n", 1, {"A.MAP"}},
      {{"a", "--", "--", "-b"},
       "--.MAP not found\nA.MAP => A.MAP OK.\n-B.MAP => -B.MAP OK.\n",
       1,
       {"A.MAP", "-B.MAP"}},
  };
#ifdef _WIN32
  const std::vector<CommandLine> host = {
      {{"/?"}, kUsage, 0, {}},           {{"-?"}, kUsage, 0, {}},
      {{"/x"}, Invalid("/x"), 1, {}},    {{"/help"}, kUsage, 0, {}},
      {{"-HELP"}, kUsage, 0, {}},        {{"/hel"}, Invalid("/hel"), 1, {}},
      {{"a", "/"}, Invalid("/"), 1, {}}, {{"-h"}, kUsage, 0, {}},
  };
#else
  const std::vector<CommandLine> host = {
      {{"@/A.MAP"}, "@/A.MAP => @/A.MAP OK.\n", 0, {"A.MAP"}},
      {{"@/*"}, "@/-B.MAP => @/-B.MAP OK.\n@/A.MAP => @/A.MAP OK.\n", 0, {"A.MAP", "-B.MAP"}},
      {{"-?"}, Invalid("-?"), 1, {}},
      {{"-help"}, Invalid("-help"), 1, {}},
  };
#endif
  cases.insert(cases.end(), host.begin(), host.end());
  return cases;
}

// The search goes on after the inserted text, so an '@' inside the folder's own path is not
// replaced again. With "/tmp/x", "@/A.MAP" becomes "/tmp/x/A.MAP" and the search resumes at
// position 6.
std::string WithFolder(std::string text, const std::string& folder) {
  for (std::size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += folder.size())
    text.replace(at, 1, folder);
  return text;
}

TEST(ToolTest, CommandLines) {
  for (const CommandLine& c : CommandLines()) {
    TempDir dir;
    std::string trace;
    std::vector<std::string> argv = {MAPUP6_BIN};
    for (const std::string& a : c.args) {
      argv.push_back(WithFolder(a, dir.path()));
      // The trace keeps the '@', so a failing row reads as it does in the table and not with a
      // temporary path.
      trace += " " + a;
    }
    SCOPED_TRACE("mapup6" + trace);
    const Bytes v5 = mapgen::WorkedExample().Image();
    testutil::WriteBytes(dir / "A.MAP", v5);
    testutil::WriteBytes(dir / "-B.MAP", v5);
    testutil::RunOptions options;
    options.cwd = dir.path();
    options.env["DEBUG"] = std::nullopt;
    const testutil::RunResult r = testutil::Run(argv, options);
    // The binary is started directly here so that the banner and standard error are compared too.
    const std::string banner = std::string(mapup6::kTitle) + "    " + mapup6::kRightsNotice + "\n";
    EXPECT_EQ(r.out, banner + WithFolder(c.out, dir.path()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, c.exitCode);
    for (const char* map : {"A.MAP", "-B.MAP"}) {
      const bool converted = c.converted.count(map) == 1;
      // Checks both directions: a map listed as converted must differ from its input, and one not
      // listed must be equal to it.
      EXPECT_EQ(testutil::ReadBytes(dir / map) != v5, converted) << map;
      // Cuts the last three characters and puts the backup's extension there: "-B.MAP" keeps its
      // first three, "-B.", and becomes "-B.MA5".
      EXPECT_EQ(testutil::Exists(dir / (std::string(map, std::strlen(map) - 3) + "MA5")), converted)
          << map;
    }
  }
}

// A reader that has gone before the first line (`mapup6 ... | true`): the banner cannot be
// written, so the run ends before anything is converted, saying why on standard error.
TEST(ToolTest, OutputWithoutAReaderEndsTheRunBeforeAnyConversion) {
  TempDir dir;
  tool::WriteMap(dir / "A.MAP", mapgen::WorkedExample());
  const auto before = Snapshot(dir.path());
  // Help, version and a refused argument are tried as well as a conversion and an empty command
  // line: each must end with the same error and exit code 1, even where a reader would have made
  // it 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"A.MAP"}, {}, {"--help"}, {"--version"}, {"-x"}}) {
    // An empty list has no first element to show.
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    testutil::RunOptions options;
    options.cwd = dir.path();
    options.env["DEBUG"] = std::nullopt;
    options.outputReaderGone = true;
    std::vector<std::string> argv = {MAPUP6_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const testutil::RunResult r = testutil::Run(argv, options);
    EXPECT_EQ(r.exitCode, 1);
    // `rfind` with position 0 can match only at the start, so this is a test for a prefix. It also
    // rules out empty output, which the next check would let through.
    EXPECT_EQ(r.err.rfind("mapup6: error writing standard output", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace
