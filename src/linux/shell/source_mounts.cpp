#include "linux/shell/source_mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "linux/shell/kernel_folders.h"

namespace linux_backend {
namespace {

// A drive is noticed within moments of its mount. Items on it older than the
// reading before, or than this, were there before it was mounted here.
constexpr std::int64_t kMountNoticedWithinNs = 2'000'000'000;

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

MountTable::MountTable(ChangeSink& sink, MountFiles files)
    : sink_(sink), files_(std::move(files)) {}

std::map<unsigned long, MountEntry> MountTable::Parse(const std::string& text) {
  // ID parent major:minor root point options [optional fields...] - type source super-options
  std::map<unsigned long, MountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    unsigned long id = 0, parent = 0;
    std::string device, root, point, options, field;
    if (!(fields >> id >> parent >> device >> root >> point >> options)) continue;
    MountEntry entry;
    if (std::sscanf(device.c_str(), "%u:%u", &entry.major, &entry.minor) != 2) continue;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    entry.root = Unescape(root);
    entry.point = Unescape(point);
    entry.fsType = Unescape(type);
    entry.source = Unescape(source);
    mounts[id] = std::move(entry);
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
  // A table the user may not read is not the user's to watch: nothing is told.
  if (error == EACCES || error == EPERM) downTold_ = true;
  if (!downTold_) sink_.Trouble({SourceTrouble::Kind::kDrivesDown, files_.mountInfo, error});
  downTold_ = true;
}

std::vector<DriveKind> MountTable::Classify(const std::vector<MountEntry>& mounts) const {
  const std::vector<bool> shown = DesktopShows(mounts);
  std::vector<DriveKind> kinds(mounts.size(), DriveKind::kNone);
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (!shown[i]) continue;
    kinds[i] =
        IsMediumInStandingDrive(files_.sysfs, files_.udevData, mounts[i].major, mounts[i].minor)
            ? DriveKind::kMedium
            : DriveKind::kDrive;
  }
  return kinds;
}

bool MountTable::Start() {
  fd_.Reset(open(files_.mountInfo.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_.Valid()) {
    Failed(errno);
    return false;
  }
  if (!haveReading_) {
    lastReading_ = FileClockNow();
    std::optional<std::string> text = Read();
    if (!text) {
      Failed(errno);
      return false;
    }
    std::vector<MountEntry> entries;
    std::vector<unsigned long> ids;
    for (auto& [id, entry] : Parse(*text)) {
      ids.push_back(id);
      entries.push_back(std::move(entry));
    }
    const std::vector<DriveKind> kinds = Classify(entries);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      mounts_[ids[i]] = {std::move(entries[i]), kinds[i]};
    }
    haveReading_ = true;
  }
  downTold_ = false;
  return true;
}

std::vector<MountChange> MountTable::Reread() {
  std::vector<MountChange> changes;
  if (!fd_.Valid()) return changes;
  const std::int64_t began = FileClockNow();
  std::optional<std::string> text = Read();
  if (!text) {
    Failed(errno);
    return changes;
  }
  std::map<unsigned long, MountEntry> now = Parse(*text);
  // Nothing under a mount that came or went was made here before this time: the
  // tree that watches it now may be a moment late, and reports what came since.
  const std::int64_t madeSince = std::max(lastReading_, began - kMountNoticedWithinNs);
  // Mount IDs are never reused while a mount lives, so they tell a remount at
  // the same place apart from the mount that was there before.
  for (auto it = mounts_.begin(); it != mounts_.end();) {
    if (now.count(it->first) != 0) {
      ++it;
      continue;
    }
    const Known& gone = it->second;
    if (gone.kind == DriveKind::kDrive) {
      sink_.Report(MakeChange(NativeChange::kMountRemoved, true, gone.entry.point));
    } else if (gone.kind == DriveKind::kMedium) {
      sink_.Report(MakeChange(NativeChange::kMediumUnmounted, true, gone.entry.point));
    }
    changes.push_back({false, gone.entry.point, gone.kind, madeSince});
    it = mounts_.erase(it);
  }
  std::vector<unsigned long> ids;
  std::vector<MountEntry> added;
  for (auto& [id, entry] : now) {
    if (mounts_.count(id) != 0) continue;
    ids.push_back(id);
    added.push_back(std::move(entry));
  }
  const std::vector<DriveKind> kinds = Classify(added);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (kinds[i] == DriveKind::kDrive) {
      sink_.Report(MakeChange(NativeChange::kMountAdded, true, added[i].point));
    } else if (kinds[i] == DriveKind::kMedium) {
      sink_.Report(MakeChange(NativeChange::kMediumMounted, true, added[i].point));
    }
    changes.push_back({true, added[i].point, kinds[i], madeSince});
    mounts_[ids[i]] = {std::move(added[i]), kinds[i]};
  }
  lastReading_ = began;
  return changes;
}

std::vector<std::string> MountTable::Drives() const {
  std::vector<std::string> points;
  for (const auto& [id, known] : mounts_) {
    if (known.kind != DriveKind::kNone) points.push_back(known.entry.point);
  }
  return points;
}

bool MountTable::IsDrive(const std::string& point) const {
  return std::any_of(mounts_.begin(), mounts_.end(), [&](const auto& mount) {
    return mount.second.kind != DriveKind::kNone && mount.second.entry.point == point;
  });
}

bool MountTable::IsServed(const std::string& point) const {
  // The last mount at the point is the one seen there.
  bool served = false;
  for (const auto& [id, known] : mounts_) {
    if (known.kind != DriveKind::kNone && known.entry.point == point)
      served = MayStopAnswering(known.entry.fsType);
  }
  return served;
}

}  // namespace linux_backend
