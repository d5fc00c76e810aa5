// lockholder.h - another user's process holding a folder's flock lock (Linux, as root): a
// user made for the test, and a child that takes the lock as that user and holds it until
// let go.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lockholder {

/// A user of the system made for the test (`useradd -M -U`, with a group of its own), removed
/// with its group at the end. Users left by a test that was killed are removed first.
class TestUser {
 public:
  TestUser();
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  /// False when the user could not be made (not root, no useradd); `why` says why.
  bool made() const { return uid_ != 0; }
  const std::string& why() const { return why_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  std::string why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

/// Who the holder is: its user and group, its other groups, whether it keeps the power to
/// pass by file permissions (CAP_DAC_OVERRIDE), the name its process shows, and its lock.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  bool overridesPermissions = false;
  std::string name = "lockholder";
  bool shared = false;  // a shared lock, which others may hold beside it
};

/// A child process that takes the flock lock of `folder` as `who` and holds it until
/// Release (or the end of this object). The child opens the folder once it is that user.
class Holder {
 public:
  Holder(const std::string& folder, const Identity& who);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  /// True when the child holds the lock; else what it could not do is in `why`.
  bool holds() const { return holds_; }
  const std::string& why() const { return why_; }
  pid_t pid() const { return pid_; }
  /// Lets the lock go: the child ends, and this waits for it.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // the write end of the pipe the child waits on
  bool holds_ = false;
  std::string why_;
};

/// True when /proc/locks shows a process waiting for the flock lock of `folder`.
bool SomeoneWaits(const std::string& folder);

}  // namespace lockholder
