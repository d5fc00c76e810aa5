// The run that checks maps (-t, --test) end to end: each file's line, the backup beside a map,
// the summary and the exit code, and a folder left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mapgen.h"
#include "support/batch.h"
#include "support/testutil.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;

// The CRC-32 of `body` appended: a trailer that is right again.
Bytes Sealed(Bytes body) {
  // The checksum is taken before anything is appended, so it covers the body alone and not the
  // four bytes that follow it.
  const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
  // Low byte first: a CRC of 0x11223344 is appended as 44 33 22 11.
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return body;
}

// The caller keeps `length` at or below the size, as an end iterator past the last byte is
// undefined behaviour.
Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The time of last change of every file in the folder.
std::map<std::string, std::filesystem::file_time_type> Times(const std::string& dir) {
  // Keyed by file name, so two listings compare equal whatever order the folder was read in. The
  // iterator does not descend into subfolders.
  std::map<std::string, std::filesystem::file_time_type> times;
  for (const auto& entry : std::filesystem::directory_iterator(testutil::FsPath(dir)))
    times[testutil::ToolPath(entry.path().filename())] = entry.last_write_time();
  return times;
}

// The maps `a` and `b` differ, so a backup can be a real map and still not the one its neighbour
// was converted from.
TEST(TestRunTest, EachFileOfAMixedFolderHasItsLineAndNothingChanges) {
  TempDir dir;
  const Bytes a = mapgen::WorkedExample().Image();
  const Bytes b = mapgen::RandomMap(7, 30, 90, 40, 1).Image();
  const Bytes v6a = batch::Converted(a), v6b = batch::Converted(b);
  Bytes flipped = v6b;
  // One bit changes and the length does not, which leaves the checksum as the thing to complain
  // of.
  flipped[flipped.size() / 2] ^= 0x10;
  // CUT.MAP and TAIL.MAP carry a trailer that matches their bytes, so only the records can show
  // what is wrong with them. TAIL.MAP is the whole converted map, trailer included, with four more
  // bytes: 663 become 667. GONE has no .MAP at all, so the pattern alone cannot match it.
  const std::map<std::string, Bytes> files = {
      {"BADBAK.MAP", v6a},
      {"BADBAK.MA5", Prefix(a, a.size() - 1)},  // converts to nothing: no error ends the run
      {"CASE.MAP", v6b},
      {"case.ma5", b},
      {"CUT.MAP", Sealed(Prefix(v6b, v6b.size() - 100))},
      {"EMPTY.MAP", {}},
      {"FLIP.MAP", flipped},
      {"FLIP.MA5", b},
      {"GONE.MA5", a},  // an interrupted run left the map between its renames
      {"GONE.MU~", v6a},
      {"GOOD.MAP", v6a},
      {"GOOD.MA5", a},
      {"OLD.MAP", a},
      {"OTHER.MAP", v6a},
      {"OTHER.MA5", b},
      {"TAIL.MAP", Sealed(Bytes(v6a.begin(), v6a.end()))},
      {"TEXT.MAP", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p'}},
  };
  for (const auto& [name, bytes] : files) testutil::WriteBytes(dir / name, bytes);
  // Both records are taken after the last file is written and before the run, so whatever differs
  // later is the run's doing.
  const auto before = testutil::Snapshot(dir.path());
  const auto timesBefore = Times(dir.path());

  const tool::Outcome r = tool::Run(dir.path(), {"-t", "*.MAP"});
  // Ten maps match the pattern and GONE.MAP adds an eleventh line, while the tally adds up to ten
  // (4 + 4 + 1 + 1). A backup that does not match leaves its map intact: BADBAK and OTHER are
  // among the four.
  EXPECT_EQ(r.out,
            "BADBAK.MAP: intact, not the conversion of BADBAK.MA5\n"
            "CASE.MAP: intact, the conversion of case.ma5\n"
            "CUT.MAP: damaged (cut short)\n"
            "EMPTY.MAP: damaged (cut short)\n"
            "FLIP.MAP: damaged (CRC-32 does not match), not the conversion of FLIP.MA5\n"
            "GOOD.MAP: intact, the conversion of GOOD.MA5\n"
            "OLD.MAP: not converted yet (version 5)\n"
            "OTHER.MAP: intact, not the conversion of OTHER.MA5\n"
            "TAIL.MAP: damaged (bytes after the last record)\n"
            "TEXT.MAP not expected format, skipping\n"
            "GONE.MAP: not found, beside GONE.MU~ left by an interrupted run\n"
            "4 intact, 4 damaged, 1 not converted, 1 cannot be checked\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(testutil::Snapshot(dir.path()), before);
  // A file rewritten with the same bytes would pass the comparison of contents; its time of change
  // gives it away.
  EXPECT_EQ(Times(dir.path()), timesBefore);
}

// One command line run in the folder that the test below lays out, with the output and exit code
// it must give.
struct TestLine {
  std::vector<std::string> args;
  std::string out;  // after the banner
  int exitCode;
};

const std::string kIntactA = "A.MAP: intact, the conversion of A.MA5\n";
const std::string kOldB = "B.MAP: not converted yet (version 5)\n";

std::vector<TestLine> TestLines() {
  // Damage and a name that is not found give exit code 1; a map still in version 5 does not.
  // Without a name the run checks nothing and still prints its tally of zeros.
  std::vector<TestLine> lines = {
      {{"-t", "a"}, kIntactA + "1 intact, 0 damaged, 0 not converted\n", 0},
      {{"--test", "a"}, kIntactA + "1 intact, 0 damaged, 0 not converted\n", 0},
      {{"--TEST", "a"}, kIntactA + "1 intact, 0 damaged, 0 not converted\n", 0},
      {{"a", "b", "-t"}, kIntactA + kOldB + "1 intact, 0 damaged, 1 not converted\n", 0},
      {{"-t", "c"}, "C.MAP: damaged (cut short)\n0 intact, 1 damaged, 0 not converted\n", 1},
      {{"-t", "none"}, "none.MAP not found\n0 intact, 0 damaged, 0 not converted\n", 1},
      {{"-t"}, "0 intact, 0 damaged, 0 not converted\n", 0},
      {{"--", "-t"}, "-t.MAP not found\n", 1},  // a name after --: the maps are converted
      {{"--tes", "a"}, "Invalid argument: --tes\n", 1},
      {{"-tx", "a"}, "Invalid argument: -tx\n", 1},
  };
#ifdef _WIN32
  // Elsewhere a leading slash begins an absolute path, so this spelling is expected on Windows
  // alone.
  lines.push_back({{"/t", "a"}, kIntactA + "1 intact, 0 damaged, 0 not converted\n", 0});
#endif
  return lines;
}

TEST(TestRunTest, TheSwitchInEachSpellingChecksAndConvertsNothing) {
  const Bytes a = mapgen::WorkedExample().Image();
  const Bytes b = mapgen::EmptyMap().Image();
  const Bytes v6a = batch::Converted(a);
  for (const TestLine& t : TestLines()) {
    std::string trace = "mapup6";
    for (const std::string& arg : t.args) trace += " " + arg;
    SCOPED_TRACE(trace);
    // Each row has its own folder, so a row that converted something could not change what the
    // next one sees.
    TempDir dir;
    testutil::WriteBytes(dir / "A.MAP", v6a);
    testutil::WriteBytes(dir / "A.MA5", a);
    testutil::WriteBytes(dir / "B.MAP", b);
    // One byte short is enough to count as cut short.
    testutil::WriteBytes(dir / "C.MAP", Prefix(v6a, v6a.size() - 1));
    const auto before = testutil::Snapshot(dir.path());
    const tool::Outcome r = tool::Run(dir.path(), t.args);
    EXPECT_EQ(r.out, t.out);
    EXPECT_EQ(r.exitCode, t.exitCode);
    EXPECT_EQ(testutil::Snapshot(dir.path()), before);
  }
}

#ifndef _WIN32
// A.MAP has no backup here, so its line ends at "intact" and names no conversion.
TEST(TestRunTest, AFileThatCannotBeReadIsNamedAndCounted) {
  TempDir dir, bin;
  const Bytes v6 = batch::Converted(mapgen::WorkedExample().Image());
  testutil::WriteBytes(dir / "A.MAP", v6);
  testutil::WriteBytes(dir / "LOCKED.MAP", v6);
  // Permission bits do not stop root from reading, which is why the program is started below
  // without privileges.
  chmod((dir / "LOCKED.MAP").c_str(), 0);
  // The folder stays open to other users, so that LOCKED.MAP alone is out of reach.
  chmod(dir.path().c_str(), 0755);
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  const std::string program = testutil::RunUnprivileged(MAPUP6_BIN, bin, options);
  const testutil::RunResult r = testutil::Run({program, "-t", "*"}, options);
  // Drops the banner, which is the first line. Without a line break, `npos + 1` is 0 and the whole
  // output is compared.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            "A.MAP: intact\nLOCKED.MAP: cannot be read\n"
            "1 intact, 0 damaged, 0 not converted, 1 cannot be checked\n");
  EXPECT_EQ(r.exitCode, 1);
}
#endif

}  // namespace
