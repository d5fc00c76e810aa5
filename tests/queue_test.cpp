// The file queue: every path read back as it was queued, in queue order, with where its name
// begins, from the queue's beginning or from any place taken on the way.
#include "queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace mapup6;

struct Queued {
  std::string folder, name;
  bool operator==(const Queued&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Queued& q) {
  return out << '[' << q.folder << '|' << q.name << ']';
}

std::vector<Queued> ReadFrom(QueuePlace place) {
  std::vector<Queued> read;
  QueuedPathRoom path;
  while (queueNext(place, path))
    read.push_back({std::string(path.name, path.nameAt), path.name + path.nameAt});
  return read;
}

// Folders that change from path to path, come back, are empty or hold a drive, and names
// that hold a separator or look like a folder: each path comes back whole, its name where it
// was, from every place that was the end of the queue when it was queued.
TEST(QueueTest, EveryPathComesBackAsQueuedFromEveryPlace) {
  const std::vector<Queued> paths = {
      {"maps/", "E1M1.MAP"}, {"maps/", "E1M2.MAP"}, {"", "LEVEL.MAP"},   {"", "a\\b.MAP"},
      {"maps/", "E1M3.MAP"}, {"C:", "X.MAP"},       {"C:\\", "X.MAP"},   {"maps\\", "E1M1.MAP"},
      {"maps/", "sub"},      {"a/b/c/", "M.MA5"},   {"a/b/c/", "M.MAP"}, {"", "é.MAP"}};
  std::vector<QueuePlace> places;
  for (const Queued& p : paths) {
    places.push_back(queueEnd());
    InsertFilename(p.folder, p.name);
  }
  EXPECT_EQ(ReadFrom(queueEnd()), std::vector<Queued>{});
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ReadFrom(places[i]), std::vector<Queued>(paths.begin() + i, paths.end()));
  }
}

// A long queue in one folder and in many: it grows many times over and loses nothing.
TEST(QueueTest, ManyPathsInOneFolderAndInManyComeBackInOrder) {
  const QueuePlace start = queueEnd();
  std::vector<Queued> paths;
  for (int i = 0; i < 20000; ++i) {
    char folder[16], name[16];
    std::snprintf(folder, sizeof folder, i < 10000 ? "one/" : "f%d/", i / 100);
    std::snprintf(name, sizeof name, "M%d.MAP", i);
    paths.push_back({folder, name});
    InsertFilename(folder, name);
  }
  EXPECT_EQ(ReadFrom(start), paths);
}

}  // namespace
