#include "linux/shell/shell_services.h"

#include <QMetaObject>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "linux/shell/item_ids.h"
#include "linux/shell/trouble_text.h"
#include "platform/shell_events.h"

namespace linux_backend {
namespace {

constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);
// A slice of delivery; then the UI thread gets to paint and take input.
constexpr auto kDeliverySlice = std::chrono::milliseconds(12);
// How long the start waits for the origins service's greeting: it may be
// starting on its socket. Without its socket there is nothing to wait for.
constexpr auto kOriginsAnswer = std::chrono::milliseconds(2500);
// Trees hand over their changes a little out of each other's order: reports are
// kept this much longer than the change being delivered needs.
constexpr std::int64_t kOtherTreesNs = 1'000'000'000;

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string LastName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ShellServices::ShellServices(WindowServices& windows, std::string home,
                             AssociationFolders associations, SystemSources system,
                             std::string boxCaption, std::string originsSocket)
    : windows_(windows),
      home_(NormalisePath(home)),
      associations_(std::move(associations)),
      system_(std::move(system)),
      lists_(home_),
      boxCaption_(std::move(boxCaption)),
      uiContext_(std::make_unique<QObject>()),
      reports_(std::make_shared<ReportQueue>(uiContext_.get(), [this] { Drain(); })) {
  if (originsSocket.empty()) return;
  originWait_ = new QTimer(uiContext_.get());
  originWait_->setSingleShot(true);
  QObject::connect(originWait_, &QTimer::timeout, uiContext_.get(), [this] { Drain(); });
  origins_ = std::make_shared<OriginsLink>(std::move(originsSocket), [this] {
    if (waitingForOrigin_.exchange(false))
      QMetaObject::invokeMethod(
          uiContext_.get(), [this] { Drain(); }, Qt::QueuedConnection);
  });
  // Without the service every change is delivered as it always was.
  if (!origins_->Start(kOriginsAnswer)) origins_.reset();
}

ShellServices::~ShellServices() {
  for (auto& [handle, registration] : registrations_) registration.reader->Stop();
  registrations_.clear();
  // Its thread ends here: nothing of it reaches this shell afterwards.
  if (origins_) origins_->Stop();
  // Threads let go at the close may still report: nothing of it reaches this shell.
  reports_->Close();
}

platform::Pidl ShellServices::MakeList(const std::string& path) { return lists_.Make(path); }

// Only lists this shell made are freed, each once.
void ShellServices::CoTaskMemFree(platform::Pidl pidl) { lists_.Free(pidl); }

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
  if ((flags & platform::kShgfiPidl) == 0 || !lists_.IsLive(pidl)) return 0;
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
  if (!lists_.IsLive(pidl)) return 0;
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
  if (count < 1 || entries == nullptr || !windows_.IsWindow(hwnd) || !lists_.IsLive(entries[0].pidl))
    return 0;
  std::optional<std::string> root =
      DecodeItemIdList(reinterpret_cast<const std::uint8_t*>(entries[0].pidl), home_);
  if (!root) return 0;
  const std::uint32_t handle = nextHandle_++;
  Registration registration;
  registration.hwnd = hwnd;
  registration.message = message;
  registration.events = events;
  registration.sinks = ReportQueue::SinksFor(reports_, handle);
  registration.reader =
      std::make_unique<ChangeReader>(*root, entries[0].recursive != 0, associations_, system_,
                                     *registration.sinks, origins_);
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
  // Nothing of this registration reaches the window after it ended.
  reports_->Forget(handle);
  if (holding_ && holding_->registration == handle) holding_.reset();
  registrations_.erase(it);
  return 1;
}

void ShellServices::Drain() {
  const auto deadline = std::chrono::steady_clock::now() + kDeliverySlice;
  // One at a time from the shared queue: a message box opened while delivering
  // runs a nested loop whose own drains simply continue in order.
  for (;;) {
    if (!holding_) {
      ReportQueue::Report taken;
      if (!reports_->Take(taken)) return;
      holding_ = std::move(taken);
    }
    std::optional<platform::ChangeOrigin> origin;
    if (!OriginOf(*holding_, origin)) return;
    const ReportQueue::Report item = std::move(*holding_);
    holding_.reset();
    Deliver(item, origin);
    if (std::chrono::steady_clock::now() >= deadline) {
      QMetaObject::invokeMethod(
          uiContext_.get(), [this] { Drain(); }, Qt::QueuedConnection);
      return;
    }
  }
}

bool ShellServices::OriginOf(const ReportQueue::Report& item,
                             std::optional<platform::ChangeOrigin>& origin) {
  if (!origins_ || item.trouble) return true;
  const SourceChange& change = item.change;
  const SeenChange seen{change.native,          change.folder,  change.folder1,
                        LastName(change.path1), change.folder2, LastName(change.path2),
                        change.seenNs};
  const std::int64_t now = MonotonicNs();
  platform::ChangeOrigin found;
  const OriginPairing::Result result = origins_->WithPairing([&](OriginPairing& pairing) {
    if (change.seenNs != 0) pairing.Forget(change.seenNs - kOtherTreesNs);
    return pairing.Pair(seen, now, found);
  });
  if (result == OriginPairing::Result::kWait) {
    // Drained again when a report comes, or when the frame's wait is over.
    waitingForOrigin_ = true;
    const std::int64_t left = seen.seenNs + OriginPairing::kWaitNs - now;
    const auto wait = std::chrono::milliseconds(left / 1'000'000 + 1);
    if (!originWait_->isActive() || originWait_->remainingTimeAsDuration() > wait) {
      originWait_->start(wait);
    }
    return false;
  }
  if (result == OriginPairing::Result::kPaired) origin = std::move(found);
  return true;
}

void ShellServices::Deliver(const ReportQueue::Report& item,
                            const std::optional<platform::ChangeOrigin>& origin) {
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
  // The lists and the program live until the window procedure returns; a box
  // it opens may deliver others meanwhile.
  const auto* outer = std::exchange(delivering_, &record);
  auto outerOrigin = std::exchange(deliveringOrigin_, origin);
  windows_.Send(hwnd, message, reinterpret_cast<platform::WParam>(&record), item.change.code);
  delivering_ = outer;
  deliveringOrigin_ = std::move(outerOrigin);
  CoTaskMemFree(record.item1);
  CoTaskMemFree(record.item2);
}

bool ShellServices::GetChangeOrigin(platform::WParam notification,
                                    platform::ChangeOrigin& origin) {
  if (delivering_ == nullptr || !deliveringOrigin_ ||
      notification != reinterpret_cast<platform::WParam>(delivering_))
    return false;
  origin = *deliveringOrigin_;
  return true;
}

void ShellServices::TellTrouble(const SourceTrouble& trouble) {
  if (!troublesTold_.insert(KeyOf(trouble)).second) return;
  // Changes keep arriving while the box is up.
  QMetaObject::invokeMethod(
      uiContext_.get(), [this] { Drain(); }, Qt::QueuedConnection);
  windows_.MessageBox(TroubleText(trouble, home_), boxCaption_, platform::kMbIconError);
}

}  // namespace linux_backend
