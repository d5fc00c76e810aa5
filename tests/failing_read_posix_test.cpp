// Reads that fail part-way through a map, on a disk with one bad block (badblockfs, a FUSE file
// system of the tests' own): the read brings the bytes before the block, then fails. Every run
// says the file cannot be read, never that it is shorter than it is.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mapgen.h"
#include "support/batch.h"
#include "support/programs.h"
#include "support/testutil.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;

#ifdef BADBLOCKFS_BIN
constexpr const char* kBadBlockFs = BADBLOCKFS_BIN;
#else
constexpr const char* kBadBlockFs = "";
#endif

// The folder `source` mounted at `target` with a bad block in the file `name`, unmounted when it
// goes.
class BadBlockMount {
 public:
  BadBlockMount(const std::string& source, const std::string& target, const std::string& name,
                long from, long to)
      : target_(target) {
    const testutil::RunResult r = testutil::Run(
        {kBadBlockFs, source, target, name, std::to_string(from), std::to_string(to)});
    mounted_ = r.exitCode == 0;
    refusal_ = r.err;
  }
  ~BadBlockMount() {
    if (mounted_) testutil::Run({programs::Find("fusermount"), "-u", target_});
  }
  BadBlockMount(const BadBlockMount&) = delete;
  BadBlockMount& operator=(const BadBlockMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& refusal() const { return refusal_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string refusal_;
};

// One block, in the middle of a large map: the first bytes and the header read well.
constexpr long kBadFrom = 512L * 1024;
constexpr long kBadTo = kBadFrom + 4096;

struct Case {
  const char* name;
  std::vector<std::pair<std::string, Bytes>> files;
  std::string bad;  // the file with the bad block
  std::vector<std::string> args;
  std::string out;  // after the banner
};

std::vector<Case> Cases() {
  const Bytes v5 = mapgen::MaximalMap(0).Image();
  const Bytes v6 = batch::Converted(v5);
  const std::string unchecked =
      "BIG.MAP: cannot be read\n0 intact, 0 damaged, 0 not converted, 1 cannot be checked\n";
  return {
      {"the map converted",
       {{"BIG.MAP", v5}},
       "BIG.MAP",
       {"BIG"},
       "BIG.MAP src\\mapup6 (688): Error reading map file\n"},
      {"the map converted under -k",
       {{"BIG.MAP", v5}},
       "BIG.MAP",
       {"-k", "BIG"},
       "BIG.MAP src\\mapup6 (688): Error reading map file\n"
       "BIG.MAP src\\mapup6 (688): Error reading map file\n"
       "0 converted, 0 skipped, 1 failed\n"},
      {"a converted map checked",
       {{"BIG.MAP", v6}, {"BIG.MA5", v5}},
       "BIG.MAP",
       {"-t", "BIG"},
       unchecked},
      {"a map not converted yet checked", {{"BIG.MAP", v5}}, "BIG.MAP", {"-t", "BIG"}, unchecked},
      {"the backup of a converted map checked",
       {{"BIG.MAP", v6}, {"BIG.MA5", v5}},
       "BIG.MA5",
       {"-t", "BIG"},
       "BIG.MAP: intact, cannot read BIG.MA5\n1 intact, 0 damaged, 0 not converted\n"},
  };
}

TEST(FailingReadTest, AReadThatFailsPartWayIsAFailedReadInEveryRun) {
  if (*kBadBlockFs == '\0' || programs::Find("fusermount").empty())
    GTEST_SKIP() << "badblockfs not built (libfuse3-dev) or fusermount missing: not tested";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir source, target;
    for (const auto& [name, bytes] : c.files) testutil::WriteBytes(source / name, bytes);
    const auto before = testutil::Snapshot(source.path());
    const BadBlockMount mount(source.path(), target.path(), c.bad, kBadFrom, kBadTo);
    if (!mount.mounted()) GTEST_SKIP() << "FUSE refused here: " << mount.refusal();
    const tool::Outcome r = tool::Run(target.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(testutil::Snapshot(source.path()), before);
  }
}

}  // namespace
