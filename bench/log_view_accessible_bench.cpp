// Reads the log view through its accessibility interface as a screen reader
// does, at growing sizes, and a read-only QPlainTextEdit holding the same
// entries (the peer) the same way, through Qt's own interface for it. The peer
// stops at 10,000 entries: filling it further takes minutes.
//
// For each size it prints, for both and their ratio (ours / peer):
//   first    the first read after the log grew to that size (characterCount);
//            ours counts every line not yet counted, once
//   at end   median of the reads a reader makes at the log's end: the last
//            entry's lines by textAtOffset, cursorPosition, the last 200
//            characters by text()
//   append   median of the work an active reader adds to an append: the new
//            text's offset and the text itself (characterCount, text()),
//            timed over 1,000 appends at that size
// Before the view had an interface, a reader could read none of this.
//
//   ./log_view_accessible_bench [entries]     default 1000000
#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "linux/log_view/log_view.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEntry =
    "========================创建===================================\r\n"
    "执行操作: 01\r\n"
    "文件名称: 季度报告-2026-12 final.docx\r\n"
    "文件路径: /home/user/Documents/Projects/季度报告-2026-12 final.docx\r\n"
    "操作时间: 2026/12/13 23:59:59\r\n";

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One side: a widget, how an entry is appended to it, and its interface.
struct Side {
  QWidget* widget;
  std::function<void(const std::string&)> append;
  QAccessibleTextInterface* text = nullptr;
  long entries = 0;

  void Grow(long to) {
    for (; entries < to; ++entries) append(kEntry);
  }
  double First() {
    const auto start = Clock::now();
    volatile int count = text->characterCount();
    (void)count;
    return Micros(Clock::now() - start);
  }
  double AtEnd() {
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      const int count = text->characterCount();
      int offset = count;
      for (int line = 0; line < 6 && offset > 0; ++line) {
        int a = 0, b = 0;
        text->textAtOffset(offset - 1, QAccessible::LineBoundary, &a, &b);
        offset = a;
      }
      volatile int caret = text->cursorPosition();
      (void)caret;
      const QString tail = text->text(std::max(0, count - 200), count);
      times.push_back(Micros(Clock::now() - start));
      if (tail.isEmpty()) std::abort();
    }
    return Median(times);
  }
  double Append() {
    std::vector<double> times;
    for (int i = 0; i < 1000; ++i) {
      const int before = text->characterCount();
      append(kEntry);
      ++entries;
      const auto start = Clock::now();
      const int count = text->characterCount();
      const QString inserted = text->text(before, count);
      times.push_back(Micros(Clock::now() - start));
      if (inserted.isEmpty()) std::abort();
    }
    return Median(times);
  }
};

void Row(const char* what, double ours, double peer) {
  if (peer < 0) {
    std::printf("  %-8s ours %12.1f us   peer %12s\n", what, ours, "-");
  } else {
    std::printf("  %-8s ours %12.1f us   peer %12.1f us   ours/peer %.3f\n", what, ours, peer,
                ours / peer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;

  linux_backend::LogView view;
  view.resize(400, 800);
  Side ours{&view, [&](const std::string& entry) { view.AppendText(entry); }};
  ours.text = QAccessible::queryAccessibleInterface(&view)->textInterface();

  QPlainTextEdit edit;
  edit.setReadOnly(true);
  edit.resize(400, 800);
  Side peer{&edit, [&](const std::string& entry) {
              // The view's text as the edit holds it: one block per line.
              QString text = QString::fromStdString(entry);
              text.chop(2);
              edit.appendPlainText(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            }};
  peer.text = QAccessible::queryAccessibleInterface(&edit)->textInterface();
  constexpr long kPeerLimit = 10000;

  std::printf("entry: %zu bytes, %d lines\n", kEntry.size(), 5);
  for (const long size : {1000L, 10000L, 100000L, entries}) {
    if (size > entries) continue;
    ours.Grow(size);
    const bool withPeer = size <= kPeerLimit;
    if (withPeer) peer.Grow(size);
    std::printf("%ld entries (%.1f MiB of text):\n", size,
                static_cast<double>(view.TextLength()) / (1024.0 * 1024.0));
    const double firstOurs = ours.First();
    Row("first", firstOurs, withPeer ? peer.First() : -1);
    Row("at end", ours.AtEnd(), withPeer ? peer.AtEnd() : -1);
    Row("append", ours.Append(), withPeer ? peer.Append() : -1);
    if (size == entries) break;
  }
  return 0;
}
