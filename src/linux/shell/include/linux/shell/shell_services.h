// Our own shell: item identifier lists over the user's home folder (the
// desktop), their names and paths, and change notification registrations whose
// sources read the kernel on a thread of their own and hand every change over
// to the UI thread, in order, as message `message` through the window's current
// window procedure.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linux/shell/change_reader.h"
#include "linux/shell/item_lists.h"
#include "linux/shell/origins_link.h"
#include "linux/shell/report_queue.h"
#include "linux/shell/trouble_text.h"
#include "linux/window/window_services.h"
#include "platform/shell_events.h"
#include "platform/shell_services.h"

namespace linux_backend {

class ShellServices : public platform::ShellServices {
 public:
  // home: the desktop's folder; associations: where the file associations live;
  // system: where the drives and shares are read; boxCaption: the caption of the
  // boxes that tell what cannot be watched; originsSocket: where the origins
  // service answers, "" to name no programs.
  ShellServices(WindowServices& windows, std::string home, AssociationFolders associations,
                SystemSources system, std::string boxCaption, std::string originsSocket = {});
  ~ShellServices() override;
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  // A new list for an absolute path (bytes), owned by the caller.
  platform::Pidl MakeList(const std::string& path);
  const std::string& Home() const { return home_; }

  // platform::ShellServices
  // Names are bytes; they are handed over as they are.
  platform::NameNotation Notation() const override { return platform::NameNotation::kBackslash; }
  std::int32_t GetSpecialFolderLocation(platform::Hwnd owner, std::int32_t folder,
                                        platform::Pidl& out) override;
  std::uintptr_t GetFileInfo(platform::Pidl pidl, std::uint32_t attributes,
                             platform::FileInfo& info, std::uint32_t flags) override;
  std::int32_t GetPathFromIDList(platform::Pidl pidl, std::string& path) override;
  std::uint32_t ChangeNotifyRegister(platform::Hwnd hwnd, std::int32_t sources, std::int32_t events,
                                     platform::Message message, std::int32_t count,
                                     const platform::ChangeNotifyEntry* entries) override;
  std::int32_t ChangeNotifyDeregister(std::uint32_t handle) override;
  void CoTaskMemFree(platform::Pidl pidl) override;
  void MoveMemory(void* destination, std::uintptr_t source, std::size_t length) override;
  // The program the origins service named for the change being delivered.
  bool GetChangeOrigin(platform::WParam notification, platform::ChangeOrigin& origin) override;

 private:
  struct Registration {
    platform::Hwnd hwnd = 0;
    platform::Message message = 0;
    std::int32_t events = 0;
    std::unique_ptr<ChangeSinks> sinks;
    std::unique_ptr<ChangeReader> reader;
  };

  void Drain();
  // False while the change waits for its program; a drain is then due.
  bool OriginOf(const ReportQueue::Report& item, std::optional<platform::ChangeOrigin>& origin);
  void Deliver(const ReportQueue::Report& item, const std::optional<platform::ChangeOrigin>& origin);
  void TellTrouble(const SourceTrouble& trouble);

  WindowServices& windows_;
  std::string home_;
  AssociationFolders associations_;
  SystemSources system_;
  ItemLists lists_;
  std::string boxCaption_;
  std::map<std::uint32_t, Registration> registrations_;
  std::uint32_t nextHandle_ = 1;
  // Each trouble is told once (KeyOf).
  std::set<TroubleKey> troublesTold_;

  std::unique_ptr<QObject> uiContext_;
  std::shared_ptr<ReportQueue> reports_;

  // Only while the origins service answered at the start.
  std::shared_ptr<OriginsLink> origins_;
  std::atomic<bool> waitingForOrigin_{false};
  // Ends the held change's wait for its program; one timer for every wait, as in
  // a burst nearly every change waits a little.
  QTimer* originWait_ = nullptr;
  // The change taken from the queue that waits for its program.
  std::optional<ReportQueue::Report> holding_;
  // The notification being delivered, and its program.
  const platform::NotifyItems* delivering_ = nullptr;
  std::optional<platform::ChangeOrigin> deliveringOrigin_;
};

}  // namespace linux_backend
