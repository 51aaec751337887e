/*
 * A scripted platform that the core's tests run against. Most calls append their name and
 * arguments, as text, to calls, take their answers from public fields that a test sets beforehand,
 * and return their failure form when their name is in failing. Windows are the entries of procs,
 * each mapping a handle to a procedure address; Deliver and CallWindowProc route a message either
 * to the form's message recorder or to a core procedure numbered by ProcAddressOf. Files are
 * path-to-bytes entries of files. OpenAppend hands out Output objects that lock their path until
 * they are closed, with fileMutex_ and fileUnlocked_ letting outputs be used and waited for across
 * threads. The form's text box, timer and clock are plain fields that the FormRuntime and
 * ClockServices methods read and write.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace fake {

// Prints the value in upper-case hex after "0x", so 496 gives "0x1F0", the form's handle.
std::string Hex(std::uintmax_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%jX", value);
  return text;
}

namespace {

// Core procedures get addresses of their own, far from the form's.
constexpr platform::ProcAddress kCoreProcBase = 0xC0DE00;

// Wraps the text in double quotes without escaping anything inside it.
std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A file that an output holds can be neither made again nor removed.
const char kInUse[] =
    "The process cannot access the file because it is being used by another process.";

}  // namespace

// Fails where the script says, and keeps no promise about the file: a failed write
// leaves half its text, a failed close what was written. Keeping the file as it
// was is the real back ends' duty, proven on them by the contract suite. It
// holds its file's lock from its opening to its close, as the real ones do.
class Output final : public platform::TextOutput {
 public:
  // Called with the owner's file mutex held and the file's lock taken.
  Output(Platform& owner, std::string path) : owner_(owner), path_(std::move(path)) {
    // Leaves an existing file's bytes as they are and makes an empty entry for a missing path.
    owner_.files.try_emplace(path_);  // opening for appending makes a missing file
    // Lowered again only by the first Close, so it counts outputs that are still open.
    ++owner_.openOutputs;
  }
  ~Output() override {
    // Closing on destruction frees the path's lock and wakes any OpenAppend waiting for it, even
    // when a test never calls Close.
    if (open_) Close();
  }

  platform::FileStatus WriteLine(std::string_view text) override {
    // The "\r\n" is appended only when the text lands in full.
    return Put("WriteLine", text, "\r\n");
  }

  platform::FileStatus Write(std::string_view text) override { return Put("Write", text, ""); }

  platform::FileStatus Close() override {
    std::lock_guard lock(owner_.fileMutex_);
    owner_.calls.push_back("Close()");
    // A second Close changes nothing and repeats the first answer, which may be success.
    if (!open_) return failure_;
    open_ = false;
    --owner_.openOutputs;
    // The lock is freed and waiters are woken before any scripted failure is set, so a close that
    // fails still releases the file.
    owner_.lockedFiles_.erase(path_);
    owner_.fileUnlocked_.notify_all();
    // Only an output that has not failed yet takes the Close failure; an earlier write failure
    // stays the answer.
    if (failure_.ok && owner_.failing.count("Close")) {
      failure_ = platform::FileStatus::Failure(owner_.failureReason);
    }
    return failure_;
  }

 private:
  // Records the call with its text even on a closed or failed output. After the first failure,
  // every later call returns that same failure and adds nothing.
  platform::FileStatus Put(const std::string& call, std::string_view text, std::string_view end) {
    std::lock_guard lock(owner_.fileMutex_);
    owner_.calls.push_back(call + "(" + Quote(text) + ")");
    if (!open_) return platform::FileStatus::Failure("The handle is invalid.");
    if (!failure_.ok) return failure_;
    std::string& bytes = owner_.files[path_];
    // The writesBeforeFailure count applies to Write alone: at 2, writes_ is 0 and then 1 for two
    // writes that land, and the third fails. A scripted WriteLine fails on its first call.
    if (owner_.failing.count(call) &&
        (call != "Write" || writes_++ >= owner_.writesBeforeFailure)) {
      // A disk that fills up part-way: half the text lands.
      bytes.append(text.substr(0, text.size() / 2));
      // Kept in failure_ so that every later call repeats it.
      return failure_ = platform::FileStatus::Failure(owner_.failureReason);
    }
    bytes.append(text);
    bytes.append(end);
    return {};
  }

  Platform& owner_;
  std::string path_;
  bool open_ = true;
  int writes_ = 0;
  platform::FileStatus failure_;  // the first failure, the answer from then on
};

// The same object is handed to install_ as each of its six services. The form's window gets
// kFormProc, so it is in the table from the start.
Platform::Platform() : install_(platform::Services{this, this, this, this, this, this}) {
  procs[hwnd] = kFormProc;
}

Platform::~Platform() = default;

std::vector<std::string> Platform::CallsNamed(const std::string& prefix) const {
  std::vector<std::string> found;
  // rfind at position 0 is a starts-with test: "Set" matches "SetProp(...)", "SetText" and
  // "SetTimerEnabled(true)", in call order.
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
               [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
  return found;
}

platform::LResult Platform::Deliver(platform::Hwnd target, platform::Message message,
                                    platform::WParam wParam, platform::LParam lParam) {
  // For an unknown handle, operator[] adds an entry with address 0, and CallWindowProc answers 0
  // for that address.
  return CallWindowProc(procs[target], target, message, wParam, lParam);
}

// --- WindowServices ----------------------------------------------------------

namespace {

// Property names are atoms, compared without regard to (ASCII) case.
bool SameAtom(std::string_view a, std::string_view b) {
  // Passing both ranges makes the lengths count too: "Rect" and "rect" match, but "Rec" and "Rect"
  // do not.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

// A window that is not in the table has no properties.
Platform::Props::iterator Platform::FindProp(platform::Hwnd window, std::string_view name) {
  // The map orders keys by exact name, so a case-blind match needs this linear scan. A handle
  // missing from procs finds nothing, even when a property under it is still stored.
  if (procs.count(window) == 0) return props.end();
  return std::find_if(props.begin(), props.end(), [&](const auto& prop) {
    return prop.first.first == window && SameAtom(prop.first.second, name);
  });
}

std::uintptr_t Platform::GetProp(platform::Hwnd window, std::string_view name) {
  Record("GetProp(" + Hex(window) + ", " + std::string(name) + ")");
  // A failing GetProp answers 0, just as a missing property does.
  if (Fails("GetProp")) return 0;
  auto found = FindProp(window, name);
  return found == props.end() ? 0 : found->second;
}

bool Platform::SetProp(platform::Hwnd window, std::string_view name, std::uintptr_t value) {
  Record("SetProp(" + Hex(window) + ", " + std::string(name) + ", " + Hex(value) + ")");
  if (Fails("SetProp") || procs.count(window) == 0) return false;
  auto found = FindProp(window, name);
  // A name that differs from an existing one only in case updates that entry and keeps its first
  // spelling as the key.
  if (found == props.end()) found = props.try_emplace({window, std::string(name)}).first;
  found->second = value;
  return true;
}

std::uintptr_t Platform::RemoveProp(platform::Hwnd window, std::string_view name) {
  Record("RemoveProp(" + Hex(window) + ", " + std::string(name) + ")");
  if (Fails("RemoveProp")) return 0;
  auto found = FindProp(window, name);
  // Answers 0 both when nothing is found and when the call is scripted to fail, so a stored 0
  // looks the same as either.
  if (found == props.end()) return 0;
  const std::uintptr_t value = found->second;
  props.erase(found);
  return value;
}

platform::ProcAddress Platform::ProcAddressOf(platform::WindowProcedure procedure) {
  // A null procedure gets 0, the address that SetWindowProc refuses.
  if (procedure == nullptr) return 0;
  auto found = std::find(coreProcs_.begin(), coreProcs_.end(), procedure);
  // A procedure is numbered once, when first seen. Its address is the base plus 0x10 times that
  // number: the first gets 0xC0DE00, the second 0xC0DE10, and asking again for the first returns
  // 0xC0DE00.
  if (found == coreProcs_.end()) found = coreProcs_.insert(coreProcs_.end(), procedure);
  return kCoreProcBase + 0x10 * static_cast<platform::ProcAddress>(found - coreProcs_.begin());
}

platform::ProcAddress Platform::SetWindowProc(platform::Hwnd window, platform::ProcAddress proc) {
  Record("SetWindowProc(" + Hex(window) + ", " + Hex(proc) + ")");
  // No window is ever left without a procedure.
  if (Fails("SetWindowProc") || proc == 0) return 0;
  auto found = procs.find(window);
  if (found == procs.end()) return 0;  // no such window
  // Answers the previous address so that the caller can restore it or pass messages on to it; on a
  // refusal the table is left unchanged and the answer is 0.
  return std::exchange(found->second, proc);
}

platform::LResult Platform::CallWindowProc(platform::ProcAddress proc, platform::Hwnd window,
                                           platform::Message message, platform::WParam wParam,
                                           platform::LParam lParam) {
  Record("CallWindowProc(" + Hex(proc) + ", " + Hex(window) + ", " + std::to_string(message) +
         ", " + Hex(wParam) + ", " + std::to_string(lParam) + ")");
  // kFormProc lies below kCoreProcBase, so it is tested first. The message is logged as "message
  // wParam lParam", with wParam in hex, and answered with kFormProcResult.
  if (proc == kFormProc) {
    formProcMessages.push_back(std::to_string(message) + " " + Hex(wParam) + " " +
                               std::to_string(lParam));
    return kFormProcResult;
  }
  if (proc >= kCoreProcBase) {
    const auto index = (proc - kCoreProcBase) / 0x10;
    // A number beyond the procedures handed out so far runs nothing.
    if (index < coreProcs_.size()) return coreProcs_[index](window, message, wParam, lParam);
  }
  // Any other address, 0 included, runs nothing and answers 0.
  return 0;
}

bool Platform::FlashWindow(platform::Hwnd window, std::int32_t invert) {
  Record("FlashWindow(" + Hex(window) + ", " + std::to_string(invert) + ")");
  return !Fails("FlashWindow");
}

void Platform::MessageBox(std::string_view boxText, std::string_view caption, std::uint32_t style) {
  Record("MessageBox(" + Quote(boxText) + ", " + Quote(caption) + ", " + std::to_string(style) +
         ")");
  // The box is stored before the hook runs, so the hook already sees it in boxes.
  boxes.push_back({std::string(boxText), std::string(caption), style});
  if (duringMessageBox) duringMessageBox();
}

// --- ShellServices -----------------------------------------------------------

std::int32_t Platform::GetSpecialFolderLocation(platform::Hwnd owner, std::int32_t folder,
                                                platform::Pidl& out) {
  Record("GetSpecialFolderLocation(" + Hex(owner) + ", " + std::to_string(folder) + ")");
  out = specialFolderPidl;  // written even when the status says failure
  return specialFolderStatus;
}

std::uintptr_t Platform::GetFileInfo(platform::Pidl pidl, std::uint32_t attributes,
                                     platform::FileInfo& info, std::uint32_t flags) {
  Record("GetFileInfo(" + Hex(pidl) + ", " + std::to_string(attributes) + ", " + Hex(flags) + ")");
  // A pidl with no scripted answer gives result 0 and an empty name. A scripted Answer's result
  // defaults to 1, so scripting only its text gives success.
  const Answer answer = displayNames.count(pidl) ? displayNames[pidl] : Answer{0, {}};
  info.displayName = answer.text;
  return answer.result;
}

std::int32_t Platform::GetPathFromIDList(platform::Pidl pidl, std::string& path) {
  Record("GetPathFromIDList(" + Hex(pidl) + ")");
  const Answer answer = paths.count(pidl) ? paths[pidl] : Answer{0, {}};
  path = answer.text;
  // The stored result is narrowed to the int32 status that this call returns.
  return static_cast<std::int32_t>(answer.result);
}

bool Platform::GetChangeOrigin(platform::WParam notification, platform::ChangeOrigin& origin) {
  Record("GetChangeOrigin(" + Hex(notification) + ")");
  const auto it = origins.find(notification);
  if (it == origins.end()) return false;
  origin = it->second;
  return true;
}

std::uint32_t Platform::ChangeNotifyRegister(platform::Hwnd window, std::int32_t sources,
                                             std::int32_t events, platform::Message message,
                                             std::int32_t count,
                                             const platform::ChangeNotifyEntry* entries) {
  Record("ChangeNotifyRegister(" + Hex(window) + ", " + std::to_string(sources) + ", " +
         std::to_string(events) + ", " + std::to_string(message) + ", " + std::to_string(count) +
         ")");
  // Copies count entries, so a test can read them after the caller's array is gone. count must not
  // be negative, and entries must point at that many.
  registeredEntries.assign(entries, entries + count);
  return registerResult;
}

std::int32_t Platform::ChangeNotifyDeregister(std::uint32_t handle) {
  Record("ChangeNotifyDeregister(" + Hex(handle) + ")");
  // Any handle gets the scripted answer; none is checked against registerResult.
  return deregisterResult;
}

// Only records the call; nothing is freed.
void Platform::CoTaskMemFree(platform::Pidl pidl) { Record("CoTaskMemFree(" + Hex(pidl) + ")"); }

void Platform::MoveMemory(void* destination, std::uintptr_t source, std::size_t length) {
  Record("MoveMemory(" + Hex(source) + ", " + std::to_string(length) + ")");
  // source is used as a real address in the test process and must point at length readable bytes.
  std::memcpy(destination, reinterpret_cast<const void*>(source), length);
}

// --- FormRuntime -------------------------------------------------------------

platform::Hwnd Platform::WindowHandle() { return hwnd; }
platform::Size Platform::OuterSize() { return outer; }
platform::Size Platform::ClientSize() { return client; }

void Platform::Move(int left, int top) {
  // Only records the call; no position is kept.
  Record("Move(" + std::to_string(left) + ", " + std::to_string(top) + ")");
}

void Platform::SetOuterSize(int width, int height) {
  Record("SetOuterSize(" + std::to_string(width) + ", " + std::to_string(height) + ")");
  // The frame keeps its thickness: the client area gives what the outer size loses.
  client.width += width - outer.width;
  // With outer 5400×14500 and client 5175×13410, SetOuterSize(6000, 15000) leaves a client of
  // 5775×13910.
  client.height += height - outer.height;
  outer = {width, height};
}

platform::Size Platform::ScreenSize() { return screen; }
platform::Rect Platform::WorkArea() { return workArea; }

void Platform::DestroyWindow() {
  Record("DestroyWindow()");
  // A window is destroyed once; then nothing reaches it any more.
  if (formDestroyed) return;
  // The flag is set before delivering, so a procedure that calls DestroyWindow while handling
  // WM_DESTROY returns at once. The call is still recorded each time.
  formDestroyed = true;
  Deliver(hwnd, platform::kWmDestroy, 0, 0);
  Deliver(hwnd, platform::kWmNcDestroy, 0, 0);
}

std::string Platform::Text() {
  Record("Text");
  return text;
}

void Platform::SetText(std::string_view newText) {
  Record("SetText");
  // Reading with Text leaves this count alone.
  ++textUpdates;
  text = newText;
}

void Platform::AppendText(std::string_view tail) {
  Record("AppendText");
  ++textUpdates;
  text += tail;
}

// The fake's characters are code points.
std::size_t Platform::TextLength() {
  // Counts the bytes that are not UTF-8 continuations: "a中" is four bytes and two characters.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void Platform::TextInBlocks(const std::function<bool(std::string_view block)>& take) {
  Record("TextInBlocks");
  const std::string_view whole = text;
  std::size_t from = 0;
  while (from < whole.size()) {
    // The max with 1 keeps a blockBytes of zero from ending in an empty block and a loop that
    // never advances.
    std::size_t to = std::min(whole.size(), from + std::max<std::size_t>(blockBytes, 1));
    // Back to the start of the character the cut would fall into, unless the
    // block would then hold none.
    std::size_t cut = to;
    // Example with blockBytes 4 and "ab中": the cut at byte 4 is backed up to 2, the lead byte of
    // 中, so "ab" goes first and then "中".
    while (cut > from && cut < whole.size() &&
           (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80)
      --cut;
    // With blockBytes 1 and "中", backing up reaches from, so the cut moves forward to the
    // character's end and the block holds the whole character.
    if (cut == from) {
      while (to < whole.size() && (static_cast<unsigned char>(whole[to]) & 0xC0) == 0x80) ++to;
      cut = to;
    }
    // A take that returns false stops the walk, and no later blocks are handed over.
    if (!take(whole.substr(from, cut - from))) return;
    from = cut;
  }
}

void Platform::SetCaret(std::size_t position) {
  Record("SetCaret(" + std::to_string(position) + ")");
  // Stored as given, with no check against TextLength.
  caret = position;
}

bool Platform::PlaceTextBox(int left, int top, int width, int height) {
  Record("PlaceTextBox(" + std::to_string(left) + ", " + std::to_string(top) + ", " +
         std::to_string(width) + ", " + std::to_string(height) + ")");
  return !Fails("PlaceTextBox");
}

void Platform::SetTimerInterval(int milliseconds) {
  Record("SetTimerInterval(" + std::to_string(milliseconds) + ")");
  timerInterval = milliseconds;
}

void Platform::SetTimerEnabled(bool enabled) {
  Record(std::string("SetTimerEnabled(") + (enabled ? "true" : "false") + ")");
  timerEnabled = enabled;
}

bool Platform::TimerEnabled() { return timerEnabled; }

std::string Platform::ProgramFolder() { return programFolder; }
char Platform::PathSeparator() { return separator; }

platform::LocalTime Platform::Now() {
  Record("Now");
  // times must hold at least one entry. With two entries, calls answer the first, then the second,
  // and the second from then on.
  const platform::LocalTime time = times.front();
  if (times.size() > 1) times.pop_front();
  return time;
}

std::string Platform::ShortDateText(const platform::LocalTime& time) {
  // Month and day are not padded, and the year is printed in full.
  return std::to_string(time.year) + "/" + std::to_string(time.month) + "/" +
         std::to_string(time.day);
}

std::string Platform::LongTimeText(const platform::LocalTime& time) {
  char clock[16];
  // Only the hour is unpadded: 9, 5 and 7 give "9:05:07".
  std::snprintf(clock, sizeof clock, "%d:%02d:%02d", time.hour, time.minute, time.second);
  return clock;
}

// --- FileServices ------------------------------------------------------------

bool Platform::FileExists(const std::string& path) {
  Record("FileExists(" + path + ")");
  // Takes no lock; folders are never entries of files, so they never exist here.
  return files.count(path) != 0;
}

platform::FileStatus Platform::CreateTextFile(const std::string& path, bool overwrite,
                                              bool unicode) {
  std::lock_guard lock(fileMutex_);
  Record("CreateTextFile(" + path + ", " + (overwrite ? "true" : "false") + ", " +
         (unicode ? "true" : "false") + ")");
  // The scripted failure is tested first and the lock next, so a path held by an output reports
  // kInUse even when overwrite is false and the file exists.
  if (Fails("CreateTextFile")) return platform::FileStatus::Failure(failureReason);
  if (lockedFiles_.count(path) != 0) return platform::FileStatus::Failure(kInUse);
  if (!overwrite && files.count(path) != 0) {
    return platform::FileStatus::Failure("The file exists.");
  }
  // A Unicode text file starts with its byte-order mark.
  files[path] = unicode ? "\xFF\xFE" : "";
  return {};
}

std::unique_ptr<platform::TextOutput> Platform::OpenAppend(const std::string& path,
                                                           platform::FileStatus& status) {
  std::unique_lock lock(fileMutex_);
  Record("OpenAppend(" + path + ")");
  // A scripted failure returns before the wait, so it never blocks.
  if (Fails("OpenAppend")) {
    status = platform::FileStatus::Failure(failureReason);
    return nullptr;
  }
  // Blocks until any other output on this path is closed or destroyed, so a thread must close its
  // own output before it opens the same path again.
  fileUnlocked_.wait(lock, [&] { return lockedFiles_.count(path) == 0; });
  // Taken under fileMutex_, which the Output constructor expects to be held.
  lockedFiles_.insert(path);
  status = {};
  return std::make_unique<Output>(*this, path);
}

platform::FileStatus Platform::DeleteFile(const std::string& path) {
  std::lock_guard lock(fileMutex_);
  Record("DeleteFile(" + path + ")");
  if (Fails("DeleteFile")) return platform::FileStatus::Failure(deleteFailureReason);
  // A path held by an output cannot be removed, even when DeleteFile is not scripted to fail.
  if (lockedFiles_.count(path) != 0) return platform::FileStatus::Failure(kInUse);
  if (files.erase(path) == 0) {
    return platform::FileStatus::Failure("The system cannot find the file specified.");
  }
  return {};
}

bool Platform::FolderWritable(const std::string& folder) {
  Record("FolderWritable(" + folder + ")");
  // A path that is a file is not a writable folder either.
  return readOnlyFolders.count(folder) == 0 && files.count(folder) == 0;
}

platform::FileStatus Platform::UserDataFolder(std::string& folder) {
  Record("UserDataFolder");
  if (Fails("UserDataFolder")) return platform::FileStatus::Failure(failureReason);
  // A file at dataHome blocks the folder, as in FolderWritable.
  if (files.count(dataHome) != 0)
    return platform::FileStatus::Failure("The directory name is invalid.");
  // "C:\Base" gives "C:\Base\shellwatch". The folder is neither made nor checked.
  folder = dataHome + separator + "shellwatch";
  return {};
}

}  // namespace fake
