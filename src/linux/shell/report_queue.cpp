/*
 * Carries change reports from reader threads to the UI thread. Each thread's sink tags its reports
 * with a registration number, gathers them in a batch and posts the batch on Flush. Post appends
 * under the mutex and schedules one queued drain on the context object's thread. Take then hands
 * out one report at a time until the queue is empty, which lets the next Post schedule a drain
 * again.
 */
#include "linux/shell/report_queue.h"

#include <QMetaObject>
#include <utility>

namespace linux_backend {
namespace {

// Collects one thread's reports and hands them over in batches.
class Handover : public ChangeSink {
 public:
  Handover(std::shared_ptr<ReportQueue> queue, std::uint32_t registration)
      : queue_(std::move(queue)), registration_(registration) {}
  void Report(SourceChange change) override {
    ReportQueue::Report report;
    report.registration = registration_;
    report.change = std::move(change);
    batch_.push_back(std::move(report));
  }
  void Trouble(SourceTrouble trouble) override {
    ReportQueue::Report report;
    report.registration = registration_;
    report.trouble = std::move(trouble);
    batch_.push_back(std::move(report));
  }
  void Flush() override {
    // Reports made since the last flush wait in the batch until this call, and Post empties it.
    if (!batch_.empty()) queue_->Post(batch_);
  }

 private:
  std::shared_ptr<ReportQueue> queue_;
  std::uint32_t registration_;
  std::deque<ReportQueue::Report> batch_;
};

class RegistrationSinks : public ChangeSinks {
 public:
  RegistrationSinks(std::shared_ptr<ReportQueue> queue, std::uint32_t registration)
      : queue_(std::move(queue)), registration_(registration) {}
  std::shared_ptr<ChangeSink> NewSink() override {
    // Each sink gets its own batch, so threads never share one.
    return std::make_shared<Handover>(queue_, registration_);
  }

 private:
  std::shared_ptr<ReportQueue> queue_;
  std::uint32_t registration_;
};

}  // namespace

ReportQueue::ReportQueue(QObject* context, std::function<void()> drain)
    : context_(context), drain_(std::move(drain)) {}

std::unique_ptr<ChangeSinks> ReportQueue::SinksFor(std::shared_ptr<ReportQueue> queue,
                                                   std::uint32_t registration) {
  return std::make_unique<RegistrationSinks>(std::move(queue), registration);
}

void ReportQueue::Post(std::deque<Report>& batch) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      for (Report& report : batch) queue_.push_back(std::move(report));
      // Only one drain is scheduled at a time; Take clears the flag when it finds the queue empty.
      if (!drainScheduled_) ScheduleDrain();
    }
  }
  // The batch is cleared even after Close, so it never carries old reports into the next post.
  batch.clear();
}

void ReportQueue::ScheduleDrain() {
  drainScheduled_ = true;
  QMetaObject::invokeMethod(context_, drain_, Qt::QueuedConnection);
}

bool ReportQueue::Take(Report& report) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    drainScheduled_ = false;
    return false;
  }
  report = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void ReportQueue::Forget(std::uint32_t registration) {
  std::lock_guard lock(mutex_);
  // Pending reports of the registration are dropped, but reports still in a thread's batch can
  // arrive later.
  std::erase_if(queue_, [registration](const Report& r) { return r.registration == registration; });
}

void ReportQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // After this, Post drops every batch it is given.
  queue_.clear();
}

}  // namespace linux_backend
