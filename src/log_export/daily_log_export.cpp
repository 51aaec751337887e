// The menu item save: appends a time-stamped copy of the log view to the day's
// log file beside the program, or in the user's data folder when the program's
// folder takes no file (an installed program), then a notice naming the file.
#include <cstdio>
#include <string>
#include <string_view>

#include "event_log/time_text.h"
#include "main_window/form1.h"
#include "platform/platform.h"

namespace {

std::string DayText(const platform::LocalTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", time.year % 10000, time.month, time.day);
  return text;
}

void ReportFailure(const std::string& path, const platform::FileStatus& status) {
  platform::Window().MessageBox("日志导出失败: " + path + "\r\n" + status.reason,
                                form_texts::kProgramTitle, platform::kMbIconError);
}

// Appends one copy to a file that exists; a failed status leaves the file
// without any of it.
platform::FileStatus AppendCopy(const std::string& path) {
  platform::FileServices& files = platform::Files();
  platform::FormRuntime& form = platform::Form();

  platform::FileStatus status;
  std::unique_ptr<platform::TextOutput> output = files.OpenAppend(path, status);
  if (!status.ok) return status;
  if (!output) return platform::FileStatus::Failure("the file could not be opened");

  // The view goes out a block at a time as the text box hands it over: the copy
  // is never whole in memory, and the file holds the same bytes as one write.
  status = output->Write(event_log::TimeText(platform::Clock().Now()) + ' ');
  if (status.ok) {
    form.TextInBlocks([&](std::string_view block) {
      status = output->Write(block);
      return status.ok;
    });
  }
  if (status.ok) status = output->Write("\r\n");
  platform::FileStatus closed = output->Close();
  return status.ok ? closed : status;
}

// Writes one copy; a failed status leaves the folder as it was, so a file made
// here for the copy goes again.
platform::FileStatus WriteCopy(const std::string& path) {
  platform::FileServices& files = platform::Files();
  const bool madeHere = !files.FileExists(path);
  if (madeHere) {
    platform::FileStatus status = files.CreateTextFile(path, true, false);
    if (!status.ok) return status;
  }
  platform::FileStatus status = AppendCopy(path);
  // The copy's reason is the one to report, even when the file cannot go.
  if (!status.ok && madeHere) files.DeleteFile(path);
  return status;
}

// The folder for the day's file: the program's own when it takes files, so a
// portable copy keeps its logs beside it, else the user's data folder.
platform::FileStatus ExportFolder(std::string& folder) {
  folder = platform::Program().ProgramFolder();
  // Without its folder the file would land at the root or in the working folder.
  if (folder.empty()) return platform::FileStatus::Failure("the program's folder is not known");
  platform::FileServices& files = platform::Files();
  if (files.FolderWritable(folder)) return platform::FileStatus::Success();
  folder.clear();
  return files.UserDataFolder(folder);
}

}  // namespace

void Form1::save_Click() {
  // One day text for the whole export, even when it runs across midnight.
  const std::string fileName = DayText(platform::Clock().Now()) + ".log";
  std::string folder;
  if (platform::FileStatus status = ExportFolder(folder); !status.ok) {
    ReportFailure(fileName, status);
    return;
  }
  const std::string path = folder + platform::Program().PathSeparator() + fileName;

  if (platform::FileStatus status = WriteCopy(path); !status.ok) {
    ReportFailure(path, status);
    return;
  }
  platform::Form().AppendText("日志导出: " + path + "\r\n");
}
