// File systems through FUSE, as users have them on USB sticks and shares: one that refuses
// every change of mode (as a FAT file system does) converts maps as any other.
#include <gtest/gtest.h>

#include <string>

#include "support/batch.h"
#include "support/programs.h"
#include "support/tool.h"

namespace {

using namespace batch;

// A folder mounted through bindfs over another, unmounted when it goes.
class BindMount {
 public:
  BindMount(const std::string& bindfs, const std::string& source, const std::string& target,
            const std::string& option) {
    const testutil::RunResult r = testutil::Run({bindfs, option, source, target});
    mounted_ = r.exitCode == 0;
    refusal_ = r.err;
    target_ = target;
  }
  ~BindMount() {
    if (mounted_) testutil::Run({programs::Find("fusermount"), "-u", target_});
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& refusal() const { return refusal_; }

 private:
  bool mounted_ = false;
  std::string refusal_, target_;
};

TEST(FuseTest, AFileSystemThatRefusesModesConvertsAsAnyOther) {
  const std::string bindfs = programs::Find("bindfs");
  if (bindfs.empty() || programs::Find("fusermount").empty())
    GTEST_SKIP() << "bindfs (and fusermount) not installed: not tested";
  TempDir source, target;
  const std::vector<Map> maps = MakeBatch(0, 2);
  WriteBatch(source, maps);
  const BindMount mount(bindfs, source.path(), target.path(), "--chmod-deny");
  if (!mount.mounted()) GTEST_SKIP() << "FUSE refused here: " << mount.refusal();
  ASSERT_NE(testutil::Run({"/bin/chmod", "0600", target / "M00.MAP"}).exitCode, 0)
      << "the mount lets modes change";
  const tool::Outcome r = tool::Run(target.path(), {"*.MAP"});
  EXPECT_EQ(r.out, "M00.MAP => M00.MAP OK.\nM01.MAP => M01.MAP OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  const Files files = testutil::Snapshot(target.path());
  for (const Map& m : maps) EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
}

}  // namespace
