// peaksum.cpp - the peak of the resident memory of a command and all its processes together.
//
// A run that starts a process per folder has no one process whose peak tells what it costs:
// /usr/bin/time gives the largest single one. This starts the command and, every INTERVAL
// microseconds until it ends, walks its process tree (each thread's /proc/PID/task/TID/children)
// and adds up the resident memory of every process in it (/proc/PID/statm). A sample can fall
// between a short peak and the next, so the figure is at most the true peak; every process's
// resident memory counts its shared pages (program text, libraries) again, so it is at least
// what the processes take together, which makes it the one to hold against a limit. Writes one
// line to standard error: the peak of the sum in KiB, the largest single process (the wait's
// ru_maxrss, as /usr/bin/time reports it), the most processes at once, and the samples taken.
//   usage: peaksum INTERVAL COMMAND [ARGUMENT...]
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

/// The process ids whose parent is `pid`, from every one of its threads.
void AddChildren(long pid, std::vector<long>& into) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return;  // it has just ended
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string children = tasks + "/" + entry->d_name + "/children";
    if (std::FILE* file = std::fopen(children.c_str(), "r")) {
      for (long child = 0; std::fscanf(file, "%ld", &child) == 1;) into.push_back(child);
      std::fclose(file);
    }
  }
  closedir(dir);
}

/// The resident pages of `pid`, or 0 once it has ended.
long ResidentPages(long pid) {
  const std::string statm = "/proc/" + std::to_string(pid) + "/statm";
  std::FILE* file = std::fopen(statm.c_str(), "r");
  if (file == nullptr) return 0;
  long size = 0;
  long resident = 0;
  if (std::fscanf(file, "%ld %ld", &size, &resident) != 2) resident = 0;
  std::fclose(file);
  return resident;
}

struct Sample {
  long pages = 0;
  std::size_t processes = 0;
};

/// The resident pages of `root` and every process below it, now.
Sample TakeSample(long root) {
  std::vector<long> tree{root};
  for (std::size_t at = 0; at < tree.size(); ++at) AddChildren(tree[at], tree);
  Sample sample;
  for (const long pid : tree) sample.pages += ResidentPages(pid);
  sample.processes = tree.size();
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peaksum INTERVAL COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const long interval = std::strtol(argv[1], nullptr, 10);
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  const timespec pause = {interval / 1000000, (interval % 1000000) * 1000};
  Sample peak;
  long samples = 0;
  int status = 0;
  rusage usage = {};
  for (;;) {
    const pid_t ended = wait4(child, &status, WNOHANG, &usage);
    if (ended == child || (ended < 0 && errno != EINTR)) break;
    const Sample now = TakeSample(child);
    peak.pages = std::max(peak.pages, now.pages);
    peak.processes = std::max(peak.processes, now.processes);
    ++samples;
    nanosleep(&pause, nullptr);
  }
  const long pageKib = sysconf(_SC_PAGESIZE) / 1024;
  std::fprintf(stderr, "%ld %ld %zu %ld\n", peak.pages * pageKib, usage.ru_maxrss, peak.processes,
               samples);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
