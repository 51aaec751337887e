// Form1::NotificationReceipt: one shell change notification becomes one entry.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "event_log/event_titles.h"
#include "event_log/origin_text.h"
#include "event_log/shown_name.h"
#include "event_log/time_text.h"
#include "main_window/form1.h"
#include "platform/platform.h"
#include "platform/shell_events.h"
#include "shell_watch/shell_defs.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The 32-bit number a SHChangeDWORDAsIDList carries after its 16-bit size.
std::int32_t DwordItemValue(platform::Pidl item) {
  std::int32_t value = 0;
  platform::Shell().MoveMemory(&value, item + 2, sizeof value);
  return value;
}

std::string Hex8(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

void AppendDriveLines(std::string& entry, platform::Pidl item1) {
  if (item1 == 0) {
    entry += "驱动器: 通知未带驱动器掩码";
    entry += kCrLf;
    return;
  }
  const std::int32_t mask = DwordItemValue(item1);
  // Bit 31 is no drive and 0 names none; say so rather than invent letters.
  if (mask <= 0) {
    entry += "驱动器掩码无效: ";
    entry += Hex8(static_cast<std::uint32_t>(mask));
    entry += kCrLf;
    return;
  }
  const auto bits = static_cast<std::uint32_t>(mask);
  const int highest = std::bit_width(bits) - 1;
  for (int i = 0; i <= highest; ++i) {
    if ((bits & (std::uint32_t{1} << i)) != 0) {
      entry += static_cast<char>('A' + i);
      entry += ":\\";
      entry += kCrLf;
    }
  }
}

void AppendImageLine(std::string& entry, platform::Pidl item1) {
  entry += "Index of image in system imagelist: ";
  if (item1 == 0) {
    entry += "(通知未带图像索引)";
  } else {
    entry += std::to_string(DwordItemValue(item1));
  }
  entry += kCrLf;
}

// The record, when there is one, takes the item's name and path as the shell
// gave them, and the path as the view shows it in its message.
void AppendItemLines(std::string& entry, platform::Pidl item, std::string_view number,
                     platform::LogRecord* record) {
  if (item == 0) return;
  const std::string name = mShellDefs::PidlDisplayName(item);
  if (name.empty()) {
    entry += "鼠标操作: 打开文件";
    entry += kCrLf;
    if (record != nullptr) record->items.push_back({});
    return;
  }
  entry += "执行操作: ";
  entry += number;
  entry += kCrLf;
  // Names reach the view only in the platform's notation: no name can break the
  // entry's lines or pass for another.
  const platform::NameNotation notation = platform::Shell().Notation();
  const std::string path = mShellDefs::PidlPath(item);
  const std::string shownPath = event_log::ShownName(path, notation);
  entry += "文件名称: ";
  entry += event_log::ShownName(name, notation);
  entry += kCrLf;
  entry += "文件路径: ";
  entry += shownPath;
  entry += kCrLf;
  if (record != nullptr) {
    record->items.push_back({name, path});
    record->message += ' ';
    record->message += shownPath;
  }
}

// The program that made the change, when the shell knows it: a line of its own,
// and the same in the record.
void AppendOriginLine(std::string& entry, platform::WParam notification,
                      platform::LogRecord* record) {
  platform::ChangeOrigin origin;
  if (notification == 0 || !platform::Shell().GetChangeOrigin(notification, origin)) return;
  const std::string text =
      event_log::OriginText(origin, platform::Shell().Notation());
  entry += event_log::kOriginLabel;
  entry += text;
  entry += kCrLf;
  if (record != nullptr) {
    record->message += ' ';
    record->message += event_log::kOriginLabel;
    record->message += text;
    record->origin = std::move(origin);
  }
}

// The lines from `from` on, as one line: for a record's value and message.
std::string OneLine(const std::string& entry, std::size_t from) {
  std::string line;
  for (std::size_t at = from; at < entry.size();) {
    const std::size_t end = std::min(entry.find(kCrLf, at), entry.size());
    if (!line.empty()) line += ' ';
    line.append(entry, at, end - at);
    at = end + kCrLf.size();
  }
  return line;
}

}  // namespace

void Form1::NotificationReceipt(platform::WParam wParam, platform::LParam lParam) {
  // The event code travels in the low 32 bits of lParam.
  const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(lParam));

  std::string entry(mShellNotify::EventTitle(code));
  entry += kCrLf;

  // A message without a record (wParam 0) reads as one without items, not as a crash.
  platform::NotifyItems items;
  if (wParam != 0) platform::Shell().MoveMemory(&items, wParam, sizeof items);

  // The same facts for the system's log, while entries go there too.
  platform::SystemLogServices* const systemLog = platform::SystemLog();
  std::optional<platform::LogRecord> record;
  if (systemLog != nullptr) {
    record.emplace();
    record->event = code;
    const std::string_view name = mShellNotify::EventName(code);
    record->eventName = name.empty() ? Hex8(static_cast<std::uint32_t>(code)) : std::string(name);
    record->title = mShellNotify::EventTitleWords(code);
    record->message = record->title.empty() ? record->eventName : record->title;
  }

  const std::size_t linesFrom = entry.size();
  if (code == platform::SHCNE_FREESPACE) {
    AppendDriveLines(entry, items.item1);
  } else if (code == platform::SHCNE_UPDATEIMAGE) {
    AppendImageLine(entry, items.item1);
  } else {
    AppendItemLines(entry, items.item1, "01", record ? &*record : nullptr);
    AppendItemLines(entry, items.item2, "02", record ? &*record : nullptr);
    AppendOriginLine(entry, wParam, record ? &*record : nullptr);
  }
  if (record && (code == platform::SHCNE_FREESPACE || code == platform::SHCNE_UPDATEIMAGE)) {
    record->value = OneLine(entry, linesFrom);
    record->message += ' ';
    record->message += record->value;
  }

  platform::FormRuntime& form = platform::Form();
  entry += "操作时间:";
  entry += ' ';
  entry += event_log::TimeText(platform::Clock().Now());
  entry += kCrLf;

  // One update of the whole view, which only ever grows at its end.
  form.AppendText(entry);
  form.SetCaret(form.TextLength());
  form.SetTimerEnabled(true);
  if (record) systemLog->ReportEvent(*record);
}
