#include "linux/shell/source_shares.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "linux/shell/inotify_reader.h"

namespace linux_backend {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in a folder, dot entries left out; nullopt with errno set when it
// cannot be read.
std::optional<std::vector<std::string>> Names(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  const int error = errno;
  closedir(dir);
  errno = error;
  if (error != 0) return std::nullopt;
  return names;
}

// The whole of a small file; nullopt with errno set when it cannot be read.
std::optional<std::string> Contents(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The shared folder a usershare file names in its "path=" line.
std::optional<std::string> SharedFolder(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 5, "path=") == 0 && end > at + 5) return text.substr(at + 5, end - at - 5);
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

GvfsShares::GvfsShares(std::string folder, ChangeSink& sink)
    : folder_(std::move(folder)), sink_(sink) {}

std::optional<std::set<std::string>> GvfsShares::Read() {
  std::optional<std::vector<std::string>> names = Names(folder_);
  // No folder: GVfs does not run, and so nothing is mounted through it.
  if (!names && (errno == ENOENT || errno == ENOTDIR)) return std::set<std::string>();
  if (!names) {
    sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, errno});
    return std::nullopt;
  }
  return std::set<std::string>(names->begin(), names->end());
}

void GvfsShares::Start() {
  if (folder_.empty()) return;
  if (std::optional<std::set<std::string>> now = Read()) shares_ = std::move(*now);
}

void GvfsShares::Poll() {
  if (folder_.empty()) return;
  std::optional<std::set<std::string>> now = Read();
  if (!now) return;  // told; the shares known stay as they were
  for (const std::string& gone : shares_) {
    if (now->count(gone) == 0) {
      sink_.Report(MakeChange(NativeChange::kShareUnmounted, true, Join(folder_, gone)));
    }
  }
  for (const std::string& came : *now) {
    if (shares_.count(came) == 0) {
      sink_.Report(MakeChange(NativeChange::kShareMounted, true, Join(folder_, came)));
    }
  }
  shares_ = std::move(*now);
}

UserShares::UserShares(std::string folder, ChangeSink& sink)
    : folder_(std::move(folder)), sink_(sink) {}

bool UserShares::Watch() {
  if (!fd_.Valid()) fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.Valid()) {
    sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, errno});
    return false;
  }
  // Samba writes a share to a temporary file and renames it into place.
  constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (inotify_add_watch(fd_.Get(), folder_.c_str(), kMask) < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, errno});
    }
    fd_.Reset();
    return false;
  }
  watched_ = true;
  return true;
}

std::optional<std::map<std::string, std::string>> UserShares::Read() {
  std::optional<std::vector<std::string>> names = Names(folder_);
  if (!names && errno != ENOENT && errno != ENOTDIR) {
    sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, errno});
    return std::nullopt;
  }
  if (!names) names.emplace();  // the folder went: no share is left
  std::map<std::string, std::string> now;
  for (const std::string& name : *names) {
    if (name.find(':') != std::string::npos) continue;  // a share being written
    const std::string path = Join(folder_, name);
    std::optional<std::string> text = Contents(path);
    if (!text) {
      // Told once; what was known of it stays, so it neither comes nor goes.
      sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, path, errno});
      if (auto known = shares_.find(name); known != shares_.end()) now.insert(*known);
      continue;
    }
    if (std::optional<std::string> shared = SharedFolder(*text)) now[name] = *shared;
  }
  return now;
}

void UserShares::Start() {
  if (folder_.empty() || !Watch()) return;
  if (std::optional<std::map<std::string, std::string>> now = Read()) shares_ = std::move(*now);
}

void UserShares::Poll() {
  if (folder_.empty() || watched_) return;
  if (Watch()) Reread();
}

void UserShares::Reread() {
  std::optional<std::map<std::string, std::string>> now = Read();
  if (!now) return;  // told; the shares known stay as they were
  for (const auto& [name, shared] : shares_) {
    auto it = now->find(name);
    if (it == now->end() || it->second != shared) {
      sink_.Report(MakeChange(NativeChange::kFolderUnshared, true, shared));
    }
  }
  for (const auto& [name, shared] : *now) {
    auto it = shares_.find(name);
    if (it == shares_.end() || it->second != shared) {
      sink_.Report(MakeChange(NativeChange::kFolderShared, true, shared));
    }
  }
  shares_ = std::move(*now);
}

void UserShares::ReadEvents() {
  alignas(inotify_event) char buffer[4096];
  bool gone = false;
  const auto onEvent = [&](const inotify_event& event) {
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone = true;
    return true;
  };
  BatchResult result;
  while ((result = ReadInotifyBatch(fd_.Get(), buffer, onEvent)) == BatchResult::kRead) {
  }
  Reread();
  if (gone || result == BatchResult::kBroken) {
    // Looked for again by Poll(); whatever is made there then is news.
    watched_ = false;
    fd_.Reset();
  }
}

}  // namespace linux_backend
