// lockholder.cpp - another user's process holding a folder's flock lock (Linux, as root).
#include "support/lockholder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/programs.h"
#include "support/testutil.h"

namespace lockholder {

namespace {

constexpr const char* kPrefix = "mu6lock";  // the names of this part's test users

// Runs a program of the system's administration quietly; true when it succeeded. Another
// test's useradd or userdel may hold the user files' lock meanwhile: it is tried again.
bool Admin(const std::vector<std::string>& argv) {
  for (int tries = 0; tries < 100; ++tries) {
    const testutil::RunResult r = testutil::Run(argv);
    if (r.exitCode == 0) return true;
    if (r.err.find("lock") == std::string::npos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Removes the users that tests killed before they could: each is named after its test's
// process, which is gone.
void RemoveLeftUsers(const std::string& userdel) {
  std::ifstream passwd("/etc/passwd");
  for (std::string line; std::getline(passwd, line);) {
    const std::string name = line.substr(0, line.find(':'));
    if (name.rfind(kPrefix, 0) != 0) continue;
    const std::string pid = name.substr(std::string(kPrefix).size());
    if (pid.empty() || kill(std::stoi(pid), 0) == 0) continue;
    Admin({userdel, name});
  }
}

// In the child: becomes `who` and takes the lock; what failed, or null.
const char* Take(const std::string& folder, const Identity& who) {
  if (who.overridesPermissions && prctl(PR_SET_KEEPCAPS, 1) != 0) return "PR_SET_KEEPCAPS";
  if (setgroups(who.groups.size(), who.groups.data()) != 0) return "setgroups";
  if (setgid(who.gid) != 0 || setuid(who.uid) != 0) return "setgid/setuid";
  if (who.overridesPermissions) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
    if (syscall(SYS_capset, &header, data) != 0) return "capset";
  }
  if (prctl(PR_SET_NAME, who.name.c_str()) != 0) return "PR_SET_NAME";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return "open of the folder";
  if (flock(fd, (who.shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) return "flock";
  return nullptr;
}

}  // namespace

TestUser::TestUser() {
  const std::string useradd = programs::Find("useradd"), userdel = programs::Find("userdel");
  if (geteuid() != 0) {
    why_ = "not root: no user can be made";
    return;
  }
  if (useradd.empty() || userdel.empty()) {
    why_ = "useradd or userdel is not installed";
    return;
  }
  RemoveLeftUsers(userdel);
  name_ = kPrefix + std::to_string(getpid());
  if (!Admin({useradd, "-M", "-U", "-s", "/usr/sbin/nologin", name_})) {
    why_ = "useradd " + name_ + " failed";
    ADD_FAILURE() << why_;  // root may make users: this is no reason to skip
    name_.clear();
    return;
  }
  const passwd* user = getpwnam(name_.c_str());
  if (user == nullptr) {
    why_ = "the user made is not found";
    return;
  }
  uid_ = user->pw_uid;
  gid_ = user->pw_gid;
}

TestUser::~TestUser() {
  if (!name_.empty()) Admin({programs::Find("userdel"), name_});  // its group goes with it
}

Holder::Holder(const std::string& folder, const Identity& who) {
  int ready[2], release[2];
  // Close-on-exec: the tool started meanwhile must not keep the child waiting.
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
    why_ = "pipe failed";
    return;
  }
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    const char* failed = Take(folder, who);
    const char* answer = failed != nullptr ? failed : "";
    (void)!write(ready[1], answer, std::char_traits<char>::length(answer) + 1);
    char c = 0;
    (void)!read(release[0], &c, 1);  // until the test closes its end
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char answer[64] = {};
  const ssize_t n = read(ready[0], answer, sizeof answer - 1);
  close(ready[0]);
  holds_ = n == 1 && answer[0] == '\0';
  if (!holds_) why_ = n > 0 ? std::string(answer) + " failed in the holder" : "the holder ended";
}

Holder::~Holder() {
  Release();
}

void Holder::Release() {
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool SomeoneWaits(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  char id[64];  // as the kernel writes it: device numbers in hexadecimal, the inode in decimal
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(id) != std::string::npos)
      return true;
  return false;
}

}  // namespace lockholder
