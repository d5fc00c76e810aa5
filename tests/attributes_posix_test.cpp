// What the new map keeps of the original on POSIX hosts, with the real binary on the real file
// system of the scratch folder: its extended attributes, POSIX ACLs among them.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;

// Every extended attribute of `path`, by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::vector<char> names(65536);
  const ssize_t listed = llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
    std::vector<char> value(65536);
    const ssize_t size = lgetxattr(path.c_str(), &names[at], value.data(), value.size());
    EXPECT_GE(size, 0) << &names[at];
    if (size >= 0) attributes[&names[at]] = std::string(value.data(), static_cast<size_t>(size));
  }
  return attributes;
}

std::string Acl(const std::string& path) {
  const testutil::RunResult r = testutil::Run({"/usr/bin/getfacl", "--omit-header", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(Attributes, TheNewMapKeepsTheExtendedAttributesAndTheAclOfTheOriginal) {
  TempDir dir;
  const std::string map = dir / "E1.MAP";
  tool::WriteMap(map, mapgen::WorkedExample());
  const std::string note(3000, 'n');  // a value larger than a small inline room
  if (setxattr(map.c_str(), "user.mapup6.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "the scratch folder's file system keeps no user attributes: "
                 << std::strerror(errno);
  // The trusted namespace is root's only; anyone else checks without it.
  const bool root = setxattr(map.c_str(), "trusted.mapup6", "t", 1, 0) == 0;
  const testutil::RunResult acl =
      testutil::Run({"/usr/bin/setfacl", "-m", "u:65534:r--,g:65534:rw-", map});
  if (acl.exitCode != 0) GTEST_SKIP() << "no ACLs here: " << acl.err;
  const auto before = Attributes(map);
  const std::string aclBefore = Acl(map);
  ASSERT_TRUE(before.count("system.posix_acl_access"));
  ASSERT_EQ(before.count("trusted.mapup6"), root ? 1u : 0u);

  const tool::Outcome r = tool::Run(dir.path(), {"E1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "E1.MAP => E1.MAP OK.\n");
  EXPECT_EQ(Attributes(map), before);
  EXPECT_EQ(Acl(map), aclBefore);
  EXPECT_EQ(Attributes(dir / "E1.MA5"), before);
  std::printf("[ figures  ] %zu attributes kept: the ACL, a user attribute%s\n", before.size(),
              root ? ", a trusted attribute" : "");
}

}  // namespace
