#include "linux/shell/shell_services.h"

#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "linux/shell/display_text.h"
#include "linux/shell/item_ids.h"
#include "main_window/form1.h"
#include "platform/shell_events.h"

namespace linux_backend {
namespace {

constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);
// A slice of delivery; then the UI thread gets to paint and take input.
constexpr auto kDeliverySlice = std::chrono::milliseconds(12);

long ReadLimit(const char* path) {
  std::ifstream in(path);
  long value = -1;
  in >> value;
  return in ? value : -1;
}

std::string WatchLimitText(const std::string& folder) {
  // The limit that counts here is that of our user namespace; outside containers
  // it is the same number as fs.inotify.max_user_watches.
  long limit = ReadLimit("/proc/sys/user/max_inotify_watches");
  if (limit < 0) limit = ReadLimit("/proc/sys/fs/inotify/max_user_watches");
  const long raised = std::max(524288L, limit * 2);
  const std::string limitText = limit < 0 ? std::string("unknown") : std::to_string(limit);
  return "Cannot watch the folder " + DisplayText(folder) +
         ": this user's limit of inotify watches (fs.inotify.max_user_watches = " + limitText +
         ") is reached.\n\nFolders watched so far stay watched; changes in this folder and in "
         "other folders beyond the limit are not recorded.\n\nTo raise the limit now:\n"
         "    sudo sysctl fs.inotify.max_user_watches=" +
         std::to_string(raised) +
         "\nTo keep it after a restart:\n    echo fs.inotify.max_user_watches=" +
         std::to_string(raised) +
         " | sudo tee /etc/sysctl.d/90-shellwatch.conf\nThen start shellwatch again.";
}

std::string TroubleText(const SourceTrouble& trouble) {
  using Kind = SourceTrouble::Kind;
  const std::string what = DisplayText(trouble.what);
  const std::string reason = std::strerror(trouble.error);
  switch (trouble.kind) {
    case Kind::kFolderRefused:
      if (trouble.error == ENOSPC) return WatchLimitText(trouble.what);
      return "Cannot watch the folder " + what + ": " + reason +
             ".\n\nChanges in this folder and in the folders below it are not recorded; "
             "everything else stays watched. Other folders that cannot be watched for the "
             "same reason are not told again.";
    case Kind::kFilesDown:
      return "Files and folders below " + what +
             " are not watched for now: the system gives no inotify instance: " + reason +
             ".\n\nDrives and file associations stay watched. shellwatch tries again every "
             "few seconds and records a refresh of the desktop once it can watch again.";
    case Kind::kDrivesDown:
      return "Drives are not watched for now: cannot read " + what + ": " + reason +
             ".\n\nFiles, folders and file associations stay watched. shellwatch tries "
             "again every few seconds.";
    case Kind::kAssociationsDown:
      return "File associations are not watched for now: the system gives no inotify "
             "instance: " +
             reason +
             ".\n\nFiles, folders and drives stay watched. shellwatch tries again every few "
             "seconds.";
    case Kind::kSharesUnreadable:
      return "Cannot read " + what + ": " + reason +
             ".\n\nThe shares it describes are not recorded; everything else stays watched.";
  }
  return reason;
}

}  // namespace

void ShellServices::Handover::Report(SourceChange change) {
  Queued item;
  item.registration = registration_;
  item.change = std::move(change);
  batch_.push_back(std::move(item));
}

void ShellServices::Handover::Trouble(SourceTrouble trouble) {
  Queued item;
  item.registration = registration_;
  item.trouble = std::move(trouble);
  batch_.push_back(std::move(item));
}

void ShellServices::Handover::Flush() {
  if (!batch_.empty()) shell_.Post(batch_);
}

ShellServices::ShellServices(WindowServices& windows, std::string home,
                             AssociationFolders associations, SystemSources system)
    : windows_(windows),
      home_(NormalisePath(home)),
      associations_(std::move(associations)),
      system_(std::move(system)),
      uiContext_(std::make_unique<QObject>()) {}

ShellServices::~ShellServices() {
  for (auto& [handle, registration] : registrations_) registration.reader->Stop();
  registrations_.clear();
  for (platform::Pidl pidl : live_) std::free(reinterpret_cast<void*>(pidl));
}

platform::Pidl ShellServices::MakeList(const std::string& path) {
  const std::vector<std::uint8_t> bytes = EncodeItemIdList(home_, path);
  void* memory = std::malloc(bytes.size());
  if (memory == nullptr) return 0;
  std::memcpy(memory, bytes.data(), bytes.size());
  const auto pidl = reinterpret_cast<platform::Pidl>(memory);
  live_.insert(pidl);
  return pidl;
}

void ShellServices::CoTaskMemFree(platform::Pidl pidl) {
  // Only lists this shell made are freed, each once.
  if (live_.erase(pidl) != 0) std::free(reinterpret_cast<void*>(pidl));
}

void ShellServices::MoveMemory(void* destination, std::uintptr_t source, std::size_t length) {
  std::memcpy(destination, reinterpret_cast<const void*>(source), length);
}

std::int32_t ShellServices::GetSpecialFolderLocation(platform::Hwnd, std::int32_t folder,
                                                     platform::Pidl& out) {
  if (folder != platform::kCsidlDesktop) return kEInvalidArg;
  out = MakeList(home_);
  return out != 0 ? 0 : kEInvalidArg;
}

std::uintptr_t ShellServices::GetFileInfo(platform::Pidl pidl, std::uint32_t,
                                          platform::FileInfo& info, std::uint32_t flags) {
  if ((flags & platform::kShgfiPidl) == 0 || !IsLive(pidl)) return 0;
  if (flags & platform::kShgfiDisplayName) {
    std::optional<std::string> name = LastItemName(reinterpret_cast<const std::uint8_t*>(pidl));
    if (!name) return 0;
    if (name->empty()) {
      // The desktop shows as the home folder's own name.
      const std::size_t slash = home_.find_last_of('/');
      *name = home_ == "/" ? home_ : home_.substr(slash + 1);
    }
    // The name survives the item: a deleted file keeps its name in its entry. Its
    // bytes go as they are; the entry shows them in this platform's notation.
    info.displayName = std::move(*name);
  }
  return 1;
}

std::int32_t ShellServices::GetPathFromIDList(platform::Pidl pidl, std::string& path) {
  if (!IsLive(pidl)) return 0;
  std::optional<std::string> decoded =
      DecodeItemIdList(reinterpret_cast<const std::uint8_t*>(pidl), home_);
  if (!decoded) return 0;
  // The whole path, however long: a 260-byte cut would lose data here.
  path = std::move(*decoded);
  return 1;
}

std::uint32_t ShellServices::ChangeNotifyRegister(platform::Hwnd hwnd, std::int32_t,
                                                  std::int32_t events, platform::Message message,
                                                  std::int32_t count,
                                                  const platform::ChangeNotifyEntry* entries) {
  if (count < 1 || entries == nullptr || !windows_.IsWindow(hwnd) || !IsLive(entries[0].pidl))
    return 0;
  std::optional<std::string> root =
      DecodeItemIdList(reinterpret_cast<const std::uint8_t*>(entries[0].pidl), home_);
  if (!root) return 0;
  const std::uint32_t handle = nextHandle_++;
  Registration registration;
  registration.hwnd = hwnd;
  registration.message = message;
  registration.events = events;
  registration.handover = std::make_unique<Handover>(*this, handle);
  registration.handovers = std::make_unique<Handovers>(*this, handle);
  registration.reader =
      std::make_unique<ChangeReader>(*root, entries[0].recursive != 0, associations_, system_,
                                     *registration.handover, *registration.handovers);
  auto& stored = registrations_[handle] = std::move(registration);
  if (!stored.reader->Start()) {
    registrations_.erase(handle);
    return 0;
  }
  return handle;
}

std::int32_t ShellServices::ChangeNotifyDeregister(std::uint32_t handle) {
  auto it = registrations_.find(handle);
  if (it == registrations_.end()) return 0;
  it->second.reader->Stop();
  {
    // Nothing of this registration reaches the window after it ended.
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [handle](const Queued& q) { return q.registration == handle; });
  }
  registrations_.erase(it);
  return 1;
}

void ShellServices::Post(std::deque<Queued>& batch) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    for (Queued& item : batch) queue_.push_back(std::move(item));
    if (!drainScheduled_) drainScheduled_ = schedule = true;
  }
  batch.clear();
  if (schedule) ScheduleDrain();
}

void ShellServices::ScheduleDrain() {
  QMetaObject::invokeMethod(
      uiContext_.get(), [this] { Drain(); }, Qt::QueuedConnection);
}

void ShellServices::Drain() {
  const auto deadline = std::chrono::steady_clock::now() + kDeliverySlice;
  for (;;) {
    Queued item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        drainScheduled_ = false;
        return;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // One at a time from the shared queue: a message box opened while delivering
    // runs a nested loop whose own drains simply continue in order.
    Deliver(item);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ScheduleDrain();
}

void ShellServices::Deliver(const Queued& item) {
  auto it = registrations_.find(item.registration);
  if (it == registrations_.end()) return;
  if (item.trouble) {
    TellTrouble(*item.trouble);
    return;
  }
  const platform::Hwnd hwnd = it->second.hwnd;
  const platform::Message message = it->second.message;
  if ((item.change.code & it->second.events) == 0 || !windows_.IsWindow(hwnd)) return;
  platform::NotifyItems record;
  if (item.change.items >= 1) record.item1 = MakeList(item.change.path1);
  if (item.change.items >= 2) record.item2 = MakeList(item.change.path2);
  // The lists live until the window procedure returns.
  windows_.Send(hwnd, message, reinterpret_cast<platform::WParam>(&record), item.change.code);
  CoTaskMemFree(record.item1);
  CoTaskMemFree(record.item2);
}

void ShellServices::TellTrouble(const SourceTrouble& trouble) {
  if (!troublesTold_.insert({trouble.kind, trouble.error}).second) return;
  ScheduleDrain();  // changes keep arriving while the box is up
  windows_.MessageBox(TroubleText(trouble), form_texts::kProgramTitle, platform::kMbIconError);
}

}  // namespace linux_backend
