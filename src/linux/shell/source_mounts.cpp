#include "linux/shell/source_mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace linux_backend {
namespace {

// mountinfo writes space, tab, newline and backslash in a path as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

MountTable::MountTable(ChangeSink& sink, std::string mountInfoPath)
    : sink_(sink), path_(std::move(mountInfoPath)) {}

std::map<unsigned long, std::string> MountTable::Parse(const std::string& text) {
  std::map<unsigned long, std::string> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    unsigned long id = 0, parent = 0;
    std::string devices, root, mountPoint;
    if (fields >> id >> parent >> devices >> root >> mountPoint) mounts[id] = Unescape(mountPoint);
  }
  return mounts;
}

std::optional<std::string> MountTable::Read() {
  std::string text;
  if (lseek(fd_.Get(), 0, SEEK_SET) < 0) return std::nullopt;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd_.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // half a table would read as mounts gone
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void MountTable::Failed(int error) {
  fd_.Reset();
  if (!downTold_) sink_.Trouble({SourceTrouble::Kind::kDrivesDown, path_, error});
  downTold_ = true;
}

bool MountTable::Start() {
  fd_.Reset(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_.Valid()) {
    Failed(errno);
    return false;
  }
  if (!haveReading_) {
    std::optional<std::string> text = Read();
    if (!text) {
      Failed(errno);
      return false;
    }
    mounts_ = Parse(*text);
    haveReading_ = true;
  }
  downTold_ = false;
  return true;
}

std::vector<std::string> MountTable::Reread() {
  std::vector<std::string> changed;
  if (!fd_.Valid()) return changed;
  std::optional<std::string> text = Read();
  if (!text) {
    Failed(errno);
    return changed;
  }
  std::map<unsigned long, std::string> now = Parse(*text);
  // Mount IDs are never reused while a mount lives, so they tell a remount at
  // the same place apart from the mount that was there before.
  for (const auto& [id, point] : mounts_) {
    if (now.count(id) != 0) continue;
    sink_.Report(MakeChange(NativeChange::kMountRemoved, true, point));
    changed.push_back(point);
  }
  for (const auto& [id, point] : now) {
    if (mounts_.count(id) != 0) continue;
    sink_.Report(MakeChange(NativeChange::kMountAdded, true, point));
    changed.push_back(point);
  }
  mounts_ = std::move(now);
  return changed;
}

}  // namespace linux_backend
