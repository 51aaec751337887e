/*
 * Generates entries like a user's day for the log view benches, all drawn from one Mersenne
 * Twister seeded in the constructor, so the same seed and the same calls give the same folders,
 * names and entries. The constructor grows a tree of exactly 600 distinct relative folders.
 * NextPath joins home, a random folder and a name from Name, and keeps up to 64 recent paths.
 * Entry picks one of four kinds and renders the program's entry text, reusing a recent path for
 * writes, renames and deletions when there is one.
 */
#include "entries.h"

#include <algorithm>
#include <cstdio>

#include "event_log/event_titles.h"
#include "platform/shell_events.h"

namespace bench {
namespace {

constexpr const char* kWords[] = {
    "Documents", "项目资料", "季度报告",     "Downloads",  "照片",     "2026年度", "客户合同",
    "src",       "build",    "会议纪要",     "Pictures",   "财务",     "archive",  "设计稿",
    "drafts",    "测试数据", "node_modules", "backup",     "工作日志", "Music",    "视频素材",
    "notes",     "草稿",     "final",        "共享文件夹", "release",  "模板",     "cache"};
constexpr const char* kExtensions[] = {".docx", ".xlsx", ".pdf", ".txt", ".jpg",
                                       ".png",  ".cpp",  ".log", ".zip", ".md"};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
constexpr std::size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

}  // namespace

EntryMaker::EntryMaker(std::string home, std::uint64_t seed)
    : home_(std::move(home)), random_(seed) {
  std::vector<std::string> level{""};
  // Each round picks a random parent among the folders made so far, starting with the home itself,
  // and appends a word to it.
  while (folders_.size() < 600) {
    const std::string& parent = level[random_() % level.size()];
    // A parent with six or more slashes takes no children, and the loop just draws again.
    if (std::count(parent.begin(), parent.end(), '/') >= 6) continue;
    std::string folder = parent.empty() ? "" : parent + "/";
    folder += kWords[random_() % kWordCount];
    if (random_() % 3 == 0) folder += "-" + std::to_string(random_() % 100);
    // Repeats are drawn again, so folders_ stays free of duplicates; the linear search is cheap at
    // 600 folders.
    if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) continue;
    folders_.push_back(folder);
    level.push_back(folder);
  }
}

std::string EntryMaker::Name() {
  std::string name = kWords[random_() % kWordCount];
  // Four name shapes are equally likely; the default shape uses made_, so "src" as the 17th path
  // becomes "src_v17" before its extension.
  switch (random_() % 4) {
    case 0:
      name += " " + std::string(kWords[random_() % kWordCount]);
      break;
    case 1:
      name += "-2026-" + std::to_string(1 + random_() % 12);
      break;
    case 2:
      name += "(" + std::to_string(random_() % 20) + ")";
      break;
    default:
      name += "_v" + std::to_string(made_);
      break;
  }
  return name + kExtensions[random_() % kExtensionCount];
}

std::string EntryMaker::NextPath() {
  ++made_;
  std::string path =
      home_ + "/" + folders_[static_cast<std::size_t>(random_() % folders_.size())] + "/" + Name();
  // The first 64 paths fill recent_; after that each new path replaces a random slot, so it never
  // holds more than 64.
  if (recent_.size() < 64) {
    recent_.push_back(path);
  } else {
    recent_[random_() % recent_.size()] = path;
  }
  return path;
}

std::string EntryMaker::Entry(long second) {
  // Creations, writes, renames and deletions alike; writes, renames and
  // deletions mostly of files made a little earlier.
  const int kind = static_cast<int>(random_() % 4);
  // Kind 0 is a creation and always takes a fresh path.
  const bool earlier = kind != 0 && !recent_.empty();
  const std::string first = earlier ? recent_[random_() % recent_.size()] : NextPath();
  const std::int32_t codes[] = {platform::SHCNE_CREATE, platform::SHCNE_UPDATEITEM,
                                platform::SHCNE_RENAMEITEM, platform::SHCNE_DELETE};
  std::string text(mShellNotify::EventTitle(codes[kind]));
  text += "\r\n";
  const auto item = [&text](const char* number, const std::string& path) {
    text += "执行操作: ";
    text += number;
    text += "\r\n文件名称: ";
    text += path.substr(path.rfind('/') + 1);
    text += "\r\n文件路径: ";
    text += path;
    text += "\r\n";
  };
  item("01", first);
  // A rename gets a second item: a fresh path as its target.
  if (kind == 2) item("02", NextPath());
  char time[32];
  // The second count wraps into a clock: 3725 gives 01:02:05.
  std::snprintf(time, sizeof time, "2026/12/13 %02ld:%02ld:%02ld", second / 3600 % 24,
                second / 60 % 60, second % 60);
  text += "操作时间: ";
  text += time;
  text += "\r\n";
  return text;
}

}  // namespace bench
