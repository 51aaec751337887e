// The queue that hands what the reader threads report to the UI thread, in the
// order each thread reported it. The threads' sinks share it and may outlive the
// shell (a thread stuck in the kernel is let go at a close): once closed it takes
// nothing more and wakes nobody.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "linux/shell/change_sink.h"

namespace linux_backend {

class ReportQueue {
 public:
  struct Report {
    std::uint32_t registration = 0;
    std::optional<SourceTrouble> trouble;  // instead of a change
    SourceChange change;
  };

  // drain runs on context's thread whenever reports wait; it takes them with Take().
  ReportQueue(QObject* context, std::function<void()> drain);

  void Post(std::deque<Report>& batch);
  // The next report; false when none is left.
  bool Take(Report& report);
  // Drops what a registration that ended still has waiting.
  void Forget(std::uint32_t registration);
  void Close();

  // The sinks of one registration's threads, feeding the queue.
  static std::unique_ptr<ChangeSinks> SinksFor(std::shared_ptr<ReportQueue> queue,
                                               std::uint32_t registration);

 private:
  void ScheduleDrain();  // with the lock held

  std::mutex mutex_;
  std::deque<Report> queue_;
  bool drainScheduled_ = false;
  bool closed_ = false;
  QObject* context_;
  std::function<void()> drain_;
};

}  // namespace linux_backend
