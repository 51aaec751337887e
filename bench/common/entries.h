// Entries as a user's day makes them, for the benches of the log view: long
// folder paths below a home folder, Chinese and Latin names, creations,
// writes, renames (two items) and deletions, and the time line of the second
// each entry was made in.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench {

class EntryMaker {
 public:
  // home: the home folder the paths start with.
  explicit EntryMaker(std::string home, std::uint64_t seed = 20261213);

  // About 600 folders below home, one to six levels deep (relative paths).
  const std::vector<std::string>& Folders() const { return folders_; }
  // A new file's path in one of the folders.
  std::string NextPath();
  // One entry's whole text as the program composes it, its time line at
  // `second` seconds into the day.
  std::string Entry(long second);

 private:
  std::string Name();

  std::string home_;
  std::mt19937_64 random_;
  std::vector<std::string> folders_;
  std::vector<std::string> recent_;  // paths made, some renamed or deleted later
  long made_ = 0;
};

}  // namespace bench
