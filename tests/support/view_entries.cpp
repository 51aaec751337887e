/*
 * Turns the text of the log view back into entries for the tests to check. ParseEntries strips a
 * leading banner, splits the rest at CRLF and feeds each line to an EntryReader, whose callback
 * collects each finished entry. The reader builds up the current entry line by line. A title line
 * sets its event code, name and path lines add items, and a time line records whether the time is
 * well formed, emits the entry and starts a new one.
 */
#include "test_support/view_entries.h"

#include <algorithm>
#include <cctype>

#include "event_log/event_titles.h"
#include "main_window/form1.h"

namespace test_support {
namespace {

constexpr std::string_view kNameLabel = "文件名称: ";
constexpr std::string_view kPathLabel = "文件路径: ";
constexpr std::string_view kTimeLabel = "操作时间: ";

// The events the shell reports carry one bit each; a title of a combination of
// them reads as another title.
std::int32_t CodeOfTitle(std::string_view title) {
  // The search starts at bit 0, so when more than one bit shares a title, the lowest bit wins.
  for (int bit = 0; bit < 32; ++bit) {
    const auto code = static_cast<std::int32_t>(std::uint32_t{1} << bit);
    if (mShellNotify::EventTitle(code) == title) return code;
  }
  return -1;
}

// Digits where the pattern has '9', the pattern's character elsewhere.
bool Matches(std::string_view text, std::string_view pattern) {
  // "24/01/02" matches "99/99/99", while "2024/1/2" fails on length alone.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

bool TimeWellFormed(std::string_view time) {
  return Matches(time, "99/99/99") || Matches(time, "99/99/99 99:99:99");
}

}  // namespace

bool IsTimeLine(std::string_view line) { return line.rfind(kTimeLabel, 0) == 0; }

void EntryReader::Read(std::string_view line) {
  if (IsTimeLine(line)) {
    current_.timeWellFormed = TimeWellFormed(line.substr(kTimeLabel.size()));
    // A fixed placeholder stands for the time, so entries compare equal whatever the clock read.
    current_.text.append(kTimeLabel).append("<time>\r\n");
    // With no callback set, the finished entry is simply dropped.
    if (onEntry_) onEntry_(current_);
    // Lines after the last time line never reach the callback, so a trailing, unfinished entry is
    // absent from ParseEntries' result.
    current_ = {};
    return;
  }
  current_.text.append(line).append("\r\n");
  if (!line.empty() && line.front() == '=') {
    // A title starts the entry's items afresh.
    current_.code = CodeOfTitle(line);
    current_.names.clear();
    current_.paths.clear();
  } else if (line.rfind(kNameLabel, 0) == 0) {
    current_.names.emplace_back(line.substr(kNameLabel.size()));
  } else if (line.rfind(kPathLabel, 0) == 0) {
    current_.paths.emplace_back(line.substr(kPathLabel.size()));
  }
}

std::vector<ViewEntry> ParseEntries(std::string_view view) {
  if (view.rfind(form_texts::kBanner, 0) == 0) view.remove_prefix(form_texts::kBanner.size());
  std::vector<ViewEntry> entries;
  EntryReader reader([&entries](const ViewEntry& entry) { entries.push_back(entry); });
  std::size_t at = 0;
  while (at < view.size()) {
    std::size_t end = view.find("\r\n", at);
    if (end == std::string_view::npos) end = view.size();
    reader.Read(view.substr(at, end - at));
    // When the last line has no CRLF, end is view.size(); min keeps end + 2 from passing the
    // view's end.
    at = std::min(view.size(), end + 2);
  }
  return entries;
}

}  // namespace test_support
