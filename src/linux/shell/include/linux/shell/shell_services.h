// Our own shell: item identifier lists over the user's home folder (the
// desktop), their names and paths, and change notification registrations whose
// sources read the kernel on a thread of their own and hand every change over
// to the UI thread, in order, as message `message` through the window's current
// window procedure.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "linux/shell/change_reader.h"
#include "linux/window/window_services.h"
#include "platform/shell_services.h"

namespace linux_backend {

class ShellServices : public platform::ShellServices {
 public:
  // home: the desktop's folder; associations: where the file associations live;
  // system: where the drives and shares are read.
  ShellServices(WindowServices& windows, std::string home, AssociationFolders associations,
                SystemSources system);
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

 private:
  struct Queued {
    std::uint32_t registration = 0;
    std::optional<SourceTrouble> trouble;  // instead of a change
    SourceChange change;
  };

  // Collects one reader's reports and hands them over in batches.
  class Handover : public ChangeSink {
   public:
    Handover(ShellServices& shell, std::uint32_t registration)
        : shell_(shell), registration_(registration) {}
    void Report(SourceChange change) override;
    void Trouble(SourceTrouble trouble) override;
    void Flush() override;

   private:
    ShellServices& shell_;
    std::uint32_t registration_;
    std::deque<Queued> batch_;
  };

  // A handover of its own for each further thread that reports.
  class Handovers : public ChangeSinks {
   public:
    Handovers(ShellServices& shell, std::uint32_t registration)
        : shell_(shell), registration_(registration) {}
    std::shared_ptr<ChangeSink> NewSink() override {
      return std::make_shared<Handover>(shell_, registration_);
    }

   private:
    ShellServices& shell_;
    std::uint32_t registration_;
  };

  struct Registration {
    platform::Hwnd hwnd = 0;
    platform::Message message = 0;
    std::int32_t events = 0;
    std::unique_ptr<Handover> handover;
    std::unique_ptr<Handovers> handovers;
    std::unique_ptr<ChangeReader> reader;
  };

  void Post(std::deque<Queued>& batch);
  void ScheduleDrain();
  void Drain();
  void Deliver(const Queued& item);
  void TellTrouble(const SourceTrouble& trouble);
  bool IsLive(platform::Pidl pidl) const { return live_.count(pidl) != 0; }

  WindowServices& windows_;
  std::string home_;
  AssociationFolders associations_;
  SystemSources system_;
  std::unordered_set<platform::Pidl> live_;
  std::map<std::uint32_t, Registration> registrations_;
  std::uint32_t nextHandle_ = 1;
  // Each kind of trouble with each reason is told once.
  std::set<std::pair<SourceTrouble::Kind, int>> troublesTold_;

  // The handover between reader threads and the UI thread.
  std::mutex mutex_;
  std::deque<Queued> queue_;
  bool drainScheduled_ = false;
  std::unique_ptr<QObject> uiContext_;
};

}  // namespace linux_backend
