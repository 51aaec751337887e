// The entries of the log view, read back from its lines as Form1 writes them:
// a title line (its "=" rule and the event's name), the items' lines, and the
// time line that ends the entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct ViewEntry {
  std::int32_t code = -1;          // the SHCNE_* code of its title; -1 for another title
  std::vector<std::string> names;  // each item's "文件名称" as the view shows it
  std::vector<std::string> paths;  // each item's "文件路径"
  // Its lines since the entry before (each with its "\r\n"), the time in the
  // time line replaced by "<time>".
  std::string text;
  bool timeWellFormed = false;  // the time as the C locale writes it: "MM/DD/YY[ HH:MM:SS]"
};

// Whether the line is an entry's last, its time line.
bool IsTimeLine(std::string_view line);

// Reads the view's lines one by one and hands on each entry at its time line.
class EntryReader {
 public:
  using Handler = std::function<void(const ViewEntry&)>;
  explicit EntryReader(Handler onEntry) : onEntry_(std::move(onEntry)) {}
  // One whole line, without its line end.
  void Read(std::string_view line);
  // Forgets a part read: what comes next starts an entry.
  void Restart() { current_ = {}; }

 private:
  Handler onEntry_;
  ViewEntry current_;
};

// The entries of the view's whole text; a banner it starts with is no entry's.
std::vector<ViewEntry> ParseEntries(std::string_view view);

}  // namespace test_support
