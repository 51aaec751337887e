/*
 * Holds each check of the file services contract as a plain function of a FileSubject, lists them
 * in a table of named rows, and turns that table into one parameterized GoogleTest case per row
 * for whatever factory an implementation passes in. Each row gets a fresh subject, so no row sees
 * another's files. The checks drive the services in the subject's folder, compare with the bytes
 * the subject reads back as another program would, and require a reason in the system's own words
 * on failure. The failure rows ask the subject where and when to make a write or close fail, and
 * skip where it cannot.
 */
#include "file_services_contract.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/utf8.h"

namespace contract {
namespace {

// Longer than any file size limit a subject sets to make a write fail.
const std::string kLongLine(1 << 20, 'x');

// The part after the last slash or backslash, either separator counting: "a\b/c.log" gives
// "c.log"; a path with neither comes back whole.
std::string FileName(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// DecodeUtf8 gives the count of bytes it took at i, and 0 where no valid sequence starts; empty
// text passes.
bool IsUtf8(std::string_view text) {
  char32_t c = 0;
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    n = platform::DecodeUtf8(text, i, c);
    if (n == 0) return false;
  }
  return true;
}

// A failure's reason is the system's own words: something, on one line, in the
// seam's UTF-8, and neither the path nor the file's name, which whoever shows the
// reason names.
void ExpectTheSystemsReason(const platform::FileStatus& status, const std::string& path) {
  EXPECT_FALSE(status.ok);
  EXPECT_FALSE(status.reason.empty());
  EXPECT_TRUE(IsUtf8(status.reason)) << status.reason;
  // Both the bare name and the full path are looked for, since a reason could carry either.
  EXPECT_EQ(status.reason.find(FileName(path)), std::string::npos) << status.reason;
  EXPECT_EQ(status.reason.find(path), std::string::npos) << status.reason;
  EXPECT_EQ(status.reason.find_first_of("\r\n"), std::string::npos) << status.reason;
}

void ExpectBytes(FileSubject& subject, const std::string& path, const std::string& expected) {
  // A missing file compares as "(no file)", so the mismatch is printed rather than the check
  // stopping on an empty optional.
  ExpectSameText(subject.Bytes(path).value_or("(no file)"), expected);
}

// Only expectations here, so a caller still asserts on the pointer before using it; a null output
// comes back with the failure already recorded.
std::unique_ptr<platform::TextOutput> Open(FileSubject& subject, const std::string& path) {
  platform::FileStatus status;
  std::unique_ptr<platform::TextOutput> output = subject.Files().OpenAppend(path, status);
  EXPECT_TRUE(status.ok) << status.reason;
  EXPECT_NE(output, nullptr);
  return output;
}

void FileExistsOnlyForAFile(FileSubject& subject) {
  platform::FileServices& files = subject.Files();
  EXPECT_FALSE(files.FileExists(subject.Path("missing.log")));
  subject.Write(subject.Path("here.log"), "");
  EXPECT_TRUE(files.FileExists(subject.Path("here.log")));
  // MakeFolder's path exists as a folder, which must not count as a file even with a .log name.
  EXPECT_FALSE(files.FileExists(subject.MakeFolder("folder.log")));
}

void CreateTextFileLeavesAnEmptyFileInPlaceOfAny(FileSubject& subject) {
  const struct {
    const char* before;  // null: no file
    bool unicode;
    std::string after;
  } cases[] = {
      {nullptr, false, ""},
      {"old bytes", false, ""},
      {"old bytes", true, "\xFF\xFE"},  // a Unicode text file starts with its byte-order mark
  };
  for (const auto& c : cases) {
    // Each case deletes its file at the end, so the next one starts with no file or with only the
    // bytes it writes itself.
    SCOPED_TRACE(std::string(c.before ? c.before : "no file") + (c.unicode ? ", unicode" : ""));
    const std::string path = subject.Path("created.log");
    if (c.before) subject.Write(path, c.before);
    const platform::FileStatus status = subject.Files().CreateTextFile(path, true, c.unicode);
    EXPECT_TRUE(status.ok) << status.reason;
    EXPECT_EQ(subject.Bytes(path), c.after);
    subject.Files().DeleteFile(path);
  }
}

void CreateTextFileWithoutOverwriteKeepsAnExistingFile(FileSubject& subject) {
  platform::FileServices& files = subject.Files();
  const std::string path = subject.Path("kept.log");
  // Without overwrite a missing file is made empty; a second try, on a file that now has bytes,
  // must fail and keep them.
  EXPECT_TRUE(files.CreateTextFile(path, false, false).ok);
  EXPECT_EQ(subject.Bytes(path), "");
  subject.Write(path, "old bytes");
  ExpectTheSystemsReason(files.CreateTextFile(path, false, false), path);
  EXPECT_EQ(subject.Bytes(path), "old bytes");
}

void OpenAppendMakesAMissingFile(FileSubject& subject) {
  const std::string path = subject.Path("made.log");
  auto output = Open(subject, path);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->WriteLine("one").ok);
  EXPECT_TRUE(output->Close().ok);
  EXPECT_EQ(subject.Bytes(path), "one\r\n");
}

void LinesGoAfterTheLastByteEachEndedByCrLf(FileSubject& subject) {
  const std::string path = subject.Path("day.log");
  subject.Write(path, "no line end");
  auto output = Open(subject, path);
  ASSERT_NE(output, nullptr);
  // The first line goes straight after "no line end" with no separator added, the empty line gives
  // a bare CRLF, and a CRLF inside a line is written as it is before the line's own.
  for (const char* line : {"two", "", "three\r\nfour"}) EXPECT_TRUE(output->WriteLine(line).ok);
  EXPECT_TRUE(output->Close().ok);
  EXPECT_EQ(subject.Bytes(path), "no line endtwo\r\n\r\nthree\r\nfour\r\n");

  // Opening again appends after the first output's bytes instead of replacing them.
  auto again = Open(subject, path);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->WriteLine("five").ok);
  EXPECT_TRUE(again->Close().ok);
  EXPECT_EQ(subject.Bytes(path), "no line endtwo\r\n\r\nthree\r\nfour\r\nfive\r\n");
}

void AnOutputLetGoWithoutCloseLeavesTheFileWholeAndFree(FileSubject& subject) {
  const std::string path = subject.Path("dropped.log");
  auto output = Open(subject, path);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->WriteLine("one").ok);
  // Destroying the output without Close must still leave the line in the file and release it,
  // shown by the delete succeeding.
  output.reset();
  EXPECT_EQ(subject.Bytes(path), "one\r\n");
  const platform::FileStatus deleted = subject.Files().DeleteFile(path);
  EXPECT_TRUE(deleted.ok) << deleted.reason;
}

void DeleteFileRemovesAFileAndSaysWhyWhenThereIsNone(FileSubject& subject) {
  platform::FileServices& files = subject.Files();
  const std::string path = subject.Path("gone.log");
  subject.Write(path, "bytes");
  const platform::FileStatus deleted = files.DeleteFile(path);
  EXPECT_TRUE(deleted.ok) << deleted.reason;
  EXPECT_FALSE(files.FileExists(path));
  EXPECT_EQ(subject.Bytes(path), std::nullopt);
  // A second delete finds no file and must fail with a reason.
  ExpectTheSystemsReason(files.DeleteFile(path), path);
}

// Paths cross the seam as UTF-8; the names of the day's file and of the folders
// it goes to may hold any character, also one beyond the Basic Multilingual Plane.
void EveryStepTakesNamesBeyondAscii(FileSubject& subject) {
  platform::FileServices& files = subject.Files();
  EXPECT_TRUE(files.FolderWritable(subject.MakeFolder("文件夹 Ωλ")));
  const std::string path = subject.Path("日志 é \xF0\x9F\x93\x9C.log");  // U+1F4DC, a scroll
  EXPECT_FALSE(files.FileExists(path));
  const platform::FileStatus created = files.CreateTextFile(path, false, false);
  EXPECT_TRUE(created.ok) << created.reason;
  EXPECT_TRUE(files.FileExists(path));
  auto output = Open(subject, path);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->WriteLine("one").ok);
  EXPECT_TRUE(output->Close().ok);
  EXPECT_EQ(subject.Bytes(path), "one\r\n");
  const platform::FileStatus deleted = files.DeleteFile(path);
  EXPECT_TRUE(deleted.ok) << deleted.reason;
  EXPECT_FALSE(files.FileExists(path));
  EXPECT_EQ(subject.Bytes(path), std::nullopt);
}

void WhereNoFileCanBeMadeCreateAndOpenSayWhy(FileSubject& subject) {
  const std::string path = subject.PathThatCannotBeOpened();
  ExpectTheSystemsReason(subject.Files().CreateTextFile(path, true, false), path);
  platform::FileStatus status;
  // OpenAppend reports through status and gives no output.
  EXPECT_EQ(subject.Files().OpenAppend(path, status), nullptr);
  ExpectTheSystemsReason(status, path);
}

// How the copy goes out before and at a failing write: whole lines, or pieces
// without line ends (a copy written as the view hands it over).
enum class Writes { kLines, kPieces };

// Makes step fail after some text has landed, on a file that had bytes and on a
// new one: the step says why, the output stays failed, and a real failure leaves
// the file as it was when opened.
void FailingStepLeavesTheFileAsItWasAtOpen(FileSubject& subject, Step step,
                                           Writes writes = Writes::kLines) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "a file with bytes" : "a new file");
    const FailureSite site = subject.SiteFor(step, existed ? "existing.log" : "new.log");
    // GTEST_SKIP returns from this function, so the rest of the row, the other kind of file
    // included, does not run.
    if (site.path.empty()) GTEST_SKIP() << site.whyNot;
    const std::string atOpen = existed ? "earlier\r\n" : "";
    if (existed) subject.Write(site.path, atOpen);
    auto output = Open(subject, site.path);
    ASSERT_NE(output, nullptr);
    // Writes the same text the chosen way: WriteLine for whole lines, Write for pieces with no
    // line end.
    const auto write = [&](std::string_view text) {
      return writes == Writes::kLines ? output->WriteLine(text) : output->Write(text);
    };
    EXPECT_TRUE(write("landed before the failure").ok);
    if (writes == Writes::kPieces) {
      EXPECT_TRUE(output->Write(" and a second piece").ok);
    }

    subject.StartFailing(step, site.path);
    // A write of kLongLine goes past the subject's size limit; for kClose the failure comes from
    // Close itself.
    const platform::FileStatus failed = step == Step::kWrite ? write(kLongLine) : output->Close();
    ExpectTheSystemsReason(failed, site.path);
    // The first failure is the output's answer from then on.
    if (step == Step::kWrite) {
      EXPECT_EQ(output->WriteLine("after").reason, failed.reason);
      EXPECT_EQ(output->Write("after").reason, failed.reason);
    }
    // Close after the failure returns the same reason, and after a failed Close a second Close
    // does too.
    EXPECT_EQ(output->Close().reason, failed.reason);
    subject.StopFailing();

    // Only a real failure proves what the file holds; a scripted one leaves the bytes to the fake.
    if (site.real) ExpectBytes(subject, site.path, atOpen);
    // The output is destroyed before the delete, so a successful delete shows the failed output
    // let the file go.
    output.reset();
    const platform::FileStatus deleted = subject.Files().DeleteFile(site.path);
    EXPECT_TRUE(deleted.ok) << "the file is let go: " << deleted.reason;
  }
}

void AFailedWriteLeavesTheFileAsItWasAtOpen(FileSubject& subject) {
  FailingStepLeavesTheFileAsItWasAtOpen(subject, Step::kWrite);
}

void AFailedCloseLeavesTheFileAsItWasAtOpen(FileSubject& subject) {
  FailingStepLeavesTheFileAsItWasAtOpen(subject, Step::kClose);
}

// A copy in the middle of its pieces fails: what landed of it goes again.
void AFailedPieceLeavesTheFileAsItWasAtOpen(FileSubject& subject) {
  FailingStepLeavesTheFileAsItWasAtOpen(subject, Step::kWrite, Writes::kPieces);
}

void PiecesGoOneAfterAnotherWithNothingBetween(FileSubject& subject) {
  const std::string path = subject.Path("pieces.log");
  subject.Write(path, "before");
  auto output = Open(subject, path);
  ASSERT_NE(output, nullptr);
  // Write adds nothing between pieces and no line end; the last WriteLine("") adds only the CRLF
  // after "three".
  for (const char* piece : {" one", "", "two\r\n", "three"}) EXPECT_TRUE(output->Write(piece).ok);
  EXPECT_TRUE(output->WriteLine("").ok);
  EXPECT_TRUE(output->Close().ok);
  EXPECT_EQ(subject.Bytes(path), "before onetwo\r\nthree\r\n");
}

// Two programs export to the same day's file at once: the second waits for the
// first's lock, so each copy lands whole, one after the other. The second's open
// is on a thread of its own, as in a program of its own; the first goes on with
// its pieces while it waits.
void TwoOutputsOnOneFileWriteOneAfterTheOther(FileSubject& subject) {
  const std::string path = subject.Path("shared.log");
  subject.Write(path, "earlier\r\n");
  auto first = Open(subject, path);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Write("first copy, ").ok);

  std::mutex mutex;
  std::condition_variable changed;
  bool secondOpened = false;
  // Starts as a failure so that a second output that never wrote leaves the check failing.
  platform::FileStatus secondWrote = platform::FileStatus::Failure("not written");
  std::thread second([&] {
    platform::FileStatus status;
    auto output = subject.Files().OpenAppend(path, status);
    {
      std::lock_guard lock(mutex);
      secondOpened = true;
    }
    changed.notify_all();
    // A failed open ends the thread, and secondWrote keeps "not written".
    if (!output) return;
    platform::FileStatus wrote = output->WriteLine("second copy");
    platform::FileStatus closed = output->Close();
    std::lock_guard lock(mutex);
    // The write's failure if it failed, otherwise the close's result.
    secondWrote = wrote.ok ? closed : wrote;
  });
  {
    // Time enough for an open that does not wait to come back and write.
    std::unique_lock lock(mutex);
    // The predicate returns early once secondOpened is set; otherwise the wait ends after 300 ms,
    // and an open that has not come back by then is taken as waiting on the first output's lock.
    changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return secondOpened; });
    EXPECT_FALSE(secondOpened) << "the second output opened while the first held the file";
  }
  EXPECT_TRUE(first->Write("its second piece").ok);
  EXPECT_TRUE(first->WriteLine("").ok);
  EXPECT_TRUE(first->Close().ok);
  // The first output's Close lets the second open go on; join waits for its write and close before
  // secondWrote is read.
  second.join();
  EXPECT_TRUE(secondWrote.ok) << secondWrote.reason;
  ExpectBytes(subject, path, "earlier\r\nfirst copy, its second piece\r\nsecond copy\r\n");
}

// A second export that thinks the day's file new must not empty it, nor remove
// it after a failure, while the first writes its copy there.
void AFileAnOutputHoldsIsNeitherEmptiedNorRemoved(FileSubject& subject) {
  const std::string path = subject.Path("held.log");
  subject.Write(path, "earlier\r\n");
  auto output = Open(subject, path);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->Write("first piece, ").ok);
  // With the output open, overwriting and deleting must both fail with a reason, and the bytes
  // after close show neither took effect.
  ExpectTheSystemsReason(subject.Files().CreateTextFile(path, true, false), path);
  ExpectTheSystemsReason(subject.Files().DeleteFile(path), path);
  EXPECT_TRUE(output->WriteLine("second piece").ok);
  EXPECT_TRUE(output->Close().ok);
  ExpectBytes(subject, path, "earlier\r\nfirst piece, second piece\r\n");
}

void FolderWritableForAFolderThatTakesFiles(FileSubject& subject) {
  EXPECT_TRUE(subject.Files().FolderWritable(subject.MakeFolder("box")));
}

void FolderWritableIsFalseWhereNoFileCanBeMade(FileSubject& subject) {
  // Each path the subject lists must read as not writable; the path is printed with a failure.
  for (const std::string& folder : subject.FoldersThatTakeNoFile()) {
    EXPECT_FALSE(subject.Files().FolderWritable(folder)) << folder;
  }
}

void UserDataFolderIsMadeUnderTheDataHomeAndKept(FileSubject& subject) {
  const std::string base = subject.MakeFolder("data");
  subject.PointDataHomeAt(base);
  // Two calls: the first makes the folder, the second finds it and must give a path of the same
  // shape.
  for (const char* call : {"first, made", "again, kept"}) {
    SCOPED_TRACE(call);
    std::string folder;
    const platform::FileStatus status = subject.Files().UserDataFolder(folder);
    ASSERT_TRUE(status.ok) << status.reason;
    ASSERT_GT(folder.size(), base.size());
    EXPECT_EQ(folder.substr(0, base.size()), base);
    EXPECT_EQ(FileName(folder), "shellwatch");
    // The length allows exactly one separator between base and the last name, so folder is base's
    // direct child "shellwatch".
    EXPECT_EQ(folder.size(), base.size() + 1 + FileName(folder).size()) << folder;
    EXPECT_TRUE(subject.Files().FolderWritable(folder));
  }
}

void UserDataFolderSaysWhyWhenItCannotBeMade(FileSubject& subject) {
  const std::string base = subject.Path("plain");
  // base is a plain file, so no folder can be made under it; the reason is checked against base
  // and the file's bytes must stay.
  subject.Write(base, "bytes");
  subject.PointDataHomeAt(base);
  std::string folder;
  ExpectTheSystemsReason(subject.Files().UserDataFolder(folder), base);
  EXPECT_EQ(subject.Bytes(base), "bytes");
}

// A check's name, which CaseName makes the test's name, and the function that runs it.
struct Row {
  const char* name;
  void (*check)(FileSubject&);
};

// The order here is the order of the cases FileCases returns; each name matches its function.
constexpr Row kRows[] = {
    {"FileExistsOnlyForAFile", &FileExistsOnlyForAFile},
    {"CreateTextFileLeavesAnEmptyFileInPlaceOfAny", &CreateTextFileLeavesAnEmptyFileInPlaceOfAny},
    {"CreateTextFileWithoutOverwriteKeepsAnExistingFile",
     &CreateTextFileWithoutOverwriteKeepsAnExistingFile},
    {"OpenAppendMakesAMissingFile", &OpenAppendMakesAMissingFile},
    {"LinesGoAfterTheLastByteEachEndedByCrLf", &LinesGoAfterTheLastByteEachEndedByCrLf},
    {"AnOutputLetGoWithoutCloseLeavesTheFileWholeAndFree",
     &AnOutputLetGoWithoutCloseLeavesTheFileWholeAndFree},
    {"DeleteFileRemovesAFileAndSaysWhyWhenThereIsNone",
     &DeleteFileRemovesAFileAndSaysWhyWhenThereIsNone},
    {"EveryStepTakesNamesBeyondAscii", &EveryStepTakesNamesBeyondAscii},
    {"WhereNoFileCanBeMadeCreateAndOpenSayWhy", &WhereNoFileCanBeMadeCreateAndOpenSayWhy},
    {"AFailedWriteLeavesTheFileAsItWasAtOpen", &AFailedWriteLeavesTheFileAsItWasAtOpen},
    {"AFailedCloseLeavesTheFileAsItWasAtOpen", &AFailedCloseLeavesTheFileAsItWasAtOpen},
    {"AFailedPieceLeavesTheFileAsItWasAtOpen", &AFailedPieceLeavesTheFileAsItWasAtOpen},
    {"PiecesGoOneAfterAnotherWithNothingBetween", &PiecesGoOneAfterAnotherWithNothingBetween},
    {"TwoOutputsOnOneFileWriteOneAfterTheOther", &TwoOutputsOnOneFileWriteOneAfterTheOther},
    {"AFileAnOutputHoldsIsNeitherEmptiedNorRemoved", &AFileAnOutputHoldsIsNeitherEmptiedNorRemoved},
    {"FolderWritableForAFolderThatTakesFiles", &FolderWritableForAFolderThatTakesFiles},
    {"FolderWritableIsFalseWhereNoFileCanBeMade", &FolderWritableIsFalseWhereNoFileCanBeMade},
    {"UserDataFolderIsMadeUnderTheDataHomeAndKept", &UserDataFolderIsMadeUnderTheDataHomeAndKept},
    {"UserDataFolderSaysWhyWhenItCannotBeMade", &UserDataFolderSaysWhyWhenItCannotBeMade},
};

}  // namespace

std::vector<FileCase> FileCases(const FileSubjectFactory& make) {
  std::vector<FileCase> cases;
  // Each case carries a copy of the factory, so every case can make its own subject.
  for (const Row& row : kRows) cases.push_back({make, row.name, row.check});
  return cases;
}

TEST_P(FileServicesContract, Holds) {
  // A new subject per row; the row's check runs on it, and the subject is destroyed when the test
  // ends.
  const std::unique_ptr<FileSubject> subject = GetParam().make();
  ASSERT_NE(subject, nullptr);
  GetParam().check(*subject);
}

}  // namespace contract
