/*
 * Defines the FormRuntime contract rows as free check functions that each take a FormSubject. It
 * lists them in kRows, and FormCases turns them into FormCase entries, so the one parameterized
 * test, Holds, runs each row against whichever factory an implementation passes. Lines and At
 * build ASCII text with CR LF line ends and give byte positions in it. Joined and WholeCharacters
 * read TextInBlocks back. Recorder puts its own procedure in front of the form window's through
 * WindowServices to record messages and count flash-timer ticks, and it puts the earlier procedure
 * back unless the window is gone. Rows marked needsUser are skipped when the subject gives a
 * reason from WhyNoUser.
 */
#include "form_runtime_contract.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "main_window/form1.h"
#include "platform/types.h"
#include "platform/utf8.h"

namespace contract {
namespace {

using namespace std::chrono_literals;

// Lines of ASCII, numbered from first, each ended by CR LF as the view's are.
std::string Lines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += "line " + std::to_string(i) + " of the log view\r\n";
  }
  return text;
}

// Where line starts in Lines(0, n), plus column.
std::size_t At(int line, std::size_t column = 0) { return Lines(0, line).size() + column; }

// Concatenates every block TextInBlocks hands over and always answers true to ask for more; when
// blocks is given it is incremented once per block, so the caller starts it at zero.
std::string Joined(platform::FormRuntime& form, int* blocks = nullptr) {
  std::string joined;
  form.TextInBlocks([&](std::string_view block) {
    joined += block;
    if (blocks != nullptr) ++*blocks;
    return true;
  });
  return joined;
}

// True when the whole block decodes as complete UTF-8 characters; a DecodeUtf8 result of 0 at any
// offset, as for a character cut at the block's end, fails it, and an empty block passes.
bool WholeCharacters(std::string_view block) {
  for (std::size_t i = 0; i < block.size();) {
    char32_t c = 0;
    const std::size_t n = platform::DecodeUtf8(block, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void TextIsWhatWasSetAndAppended(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  const struct {
    const char* name;
    std::string set;
    std::string appended;
  } cases[] = {
      {"empty", "", ""},
      {"lines", Lines(0, 3), Lines(3, 2)},
      {"onto an empty box", "", Lines(0, 1)},
      {"nothing appended", Lines(0, 2), ""},
      {"Chinese", "创建\r\n名称: 新建文件夹\r\n", "操作时间: 2026年12月14日\r\n"},
      {"outside the BMP", "📁 a\r\n", "𠀀𝄞\r\n"},
      {"an open last line grows", "项目 01: C:\\", "新建文件夹\r\n"},
      {"a long line", std::string(100000, 'x'), std::string(50000, 'y') + "\r\n"},
  };
  // Each case sets the text and checks both Text and the joined blocks, then appends and checks
  // both against the concatenation, so a back end that keeps a separate copy for blocks cannot
  // drift from Text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form.SetText(c.set);
    ExpectSameText(form.Text(), c.set);
    ExpectSameText(Joined(form), c.set);
    form.AppendText(c.appended);
    const std::string whole = c.set + c.appended;
    ExpectSameText(form.Text(), whole);
    ExpectSameText(Joined(form), whole);
    // TextLength is held to the byte count only for pure ASCII, where every text box counts bytes;
    // for other text the unit may differ between text boxes, so only a positive length is
    // required.
    const bool ascii = std::all_of(whole.begin(), whole.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii) {
      EXPECT_EQ(form.TextLength(), whole.size());
    } else {
      EXPECT_GT(form.TextLength(), 0u);
    }
  }
}

void TextInBlocksHandsWholeCharactersInOrder(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  // More than a megabyte, so that every text box hands out more than one block,
  // with characters of one to four bytes at every place a block could end.
  std::string text;
  while (text.size() < (std::size_t{5} << 18)) text += "a文件夹📁é\r\n";
  form.SetText(text);

  std::vector<std::size_t> sizes;
  std::string joined;
  bool whole = true;
  form.TextInBlocks([&](std::string_view block) {
    sizes.push_back(block.size());
    whole = whole && WholeCharacters(block);
    joined += block;
    return true;
  });
  EXPECT_GT(sizes.size(), 1u);
  EXPECT_TRUE(whole);
  ExpectSameText(joined, text);

  int calls = 0;
  // The callback answers true on its first call and false on its second, so exactly two calls show
  // TextInBlocks stops as soon as it is told to.
  form.TextInBlocks([&](std::string_view) { return ++calls < 2; });
  EXPECT_EQ(calls, 2) << "take said stop after the second block";
}

// The timer starts disabled; enabling it again or changing the interval while it runs must both
// leave it enabled.
void TimerEnabledFollowsItsSwitch(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  EXPECT_FALSE(form.TimerEnabled());
  form.SetTimerInterval(250);
  form.SetTimerEnabled(true);
  EXPECT_TRUE(form.TimerEnabled());
  form.SetTimerEnabled(true);  // enabling a running timer keeps it running
  EXPECT_TRUE(form.TimerEnabled());
  form.SetTimerInterval(100);
  EXPECT_TRUE(form.TimerEnabled());
  form.SetTimerEnabled(false);
  EXPECT_FALSE(form.TimerEnabled());
}

void TheWorkAreaLiesOnTheScreen(FormSubject& subject) {
  const platform::Size screen = subject.Form().ScreenSize();
  const platform::Rect work = subject.Form().WorkArea();
  EXPECT_GT(screen.width, 0);
  EXPECT_GT(screen.height, 0);
  EXPECT_GT(work.width, 0);
  EXPECT_GT(work.height, 0);
  EXPECT_GE(work.left, 0);
  EXPECT_GE(work.top, 0);
  EXPECT_LE(work.left + work.width, screen.width);
  EXPECT_LE(work.top + work.height, screen.height);
}

// Twips are rounded through the screen's pixels: a pixel is at most 15 twips
// at 96 DPI, fewer above.
constexpr int kPixelTwips = 15;

// The platform is run for up to two seconds until OuterSize lies within one pixel's worth of twips
// on both axes, because the new size may only take effect once the platform has run.
void SetOuterSizeGivesTheOuterSize(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  const platform::Size sizes[] = {{4800, 9000}, {6000, 7500}, {5400, 14500}};
  for (const platform::Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    form.SetOuterSize(size.width, size.height);
    const auto near = [&] {
      const platform::Size outer = form.OuterSize();
      return std::abs(outer.width - size.width) <= kPixelTwips &&
             std::abs(outer.height - size.height) <= kPixelTwips;
    };
    EXPECT_TRUE(subject.RunUntil(near, 2s))
        << form.OuterSize().width << " x " << form.OuterSize().height;
    // The caption, the menu bar and any frame are inside the outer size.
    const platform::Size client = form.ClientSize();
    EXPECT_LE(client.width, form.OuterSize().width);
    // Height is strict and width is not, since the caption and menu bar always take height while a
    // frame may have no width.
    EXPECT_LT(client.height, form.OuterSize().height);
    EXPECT_GT(client.height, 0);
  }
}

// The messages that reach the form window's procedure, recorded by a procedure
// set in front of it through the window services, as the core sub-classes.
class Recorder {
 public:
  // current_ is static, so only one Recorder may be live at a time; it is set before the new
  // procedure goes in so Procedure always finds a recorder.
  explicit Recorder(FormSubject& subject)
      : windows_(subject.Windows()), hwnd_(subject.Form().WindowHandle()) {
    current_ = this;
    previous_ = windows_.SetWindowProc(hwnd_, windows_.ProcAddressOf(&Recorder::Procedure));
  }
  ~Recorder() {
    // After WM_NCDESTROY the handle names no window, so the earlier procedure is put back only
    // while the window still exists.
    if (!destroyed_) windows_.SetWindowProc(hwnd_, previous_);
    current_ = nullptr;
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::vector<platform::Message> messages;
  int flashTicks = 0;

 private:
  // Each message is recorded and then passed unchanged to the replaced procedure, so the form
  // behaves as without the recorder; a timer message counts as a flash tick only when wParam is
  // the flash timer's id.
  static platform::LResult Procedure(platform::Hwnd hwnd, platform::Message message,
                                     platform::WParam wParam, platform::LParam lParam) {
    Recorder& self = *current_;
    self.messages.push_back(message);
    if (message == platform::kWmTimer && wParam == form_design::kFlashTimerId) ++self.flashTicks;
    if (message == platform::kWmNcDestroy) self.destroyed_ = true;
    return self.windows_.CallWindowProc(self.previous_, hwnd, message, wParam, lParam);
  }

  static inline Recorder* current_ = nullptr;
  platform::WindowServices& windows_;
  platform::Hwnd hwnd_;
  platform::ProcAddress previous_ = 0;
  bool destroyed_ = false;
};

void DestroyWindowEndsWithNcDestroyOnce(FormSubject& subject) {
  Recorder recorder(subject);
  subject.Form().DestroyWindow();
  const auto& seen = recorder.messages;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), platform::kWmNcDestroy);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), platform::kWmDestroy), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), platform::kWmNcDestroy), 1);
  const auto destroy = std::find(seen.begin(), seen.end(), platform::kWmDestroy);
  // The index of WM_DESTROY must be below the last index, which holds WM_NCDESTROY, so the two
  // arrive in that order.
  EXPECT_LT(destroy - seen.begin(), static_cast<std::ptrdiff_t>(seen.size()) - 1);

  const std::size_t before = seen.size();
  subject.Form().DestroyWindow();  // the window is gone: nothing more reaches it
  EXPECT_EQ(seen.size(), before);
}

// --- rows with a user and a screen -------------------------------------------

void AnEnabledTimerTicksAndAStoppedOneIsQuiet(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  Recorder recorder(subject);
  form.SetTimerInterval(20);
  form.SetTimerEnabled(true);
  // With a 20 ms interval, three flash ticks are awaited for up to five seconds; after disabling,
  // the count is taken and must not grow.
  EXPECT_TRUE(subject.RunUntil([&] { return recorder.flashTicks >= 3; }, 5s))
      << recorder.flashTicks << " ticks";
  form.SetTimerEnabled(false);
  const int ticks = recorder.flashTicks;
  // A done that never answers true makes RunUntil pump the platform for the full 300 ms.
  subject.RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(recorder.flashTicks, ticks);
}

void AppendTextCarriesACaretAtTheEndIntoView(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  form.SetText(Lines(0, 20));
  form.SetCaret(form.TextLength());
  form.AppendText(Lines(20, 400));
  const std::size_t end = form.TextLength();
  EXPECT_EQ(subject.Selection(), std::make_pair(end, end));
  EXPECT_TRUE(subject.RunUntil([&] { return subject.InView(end); }, 2s));
  EXPECT_GT(subject.FirstVisibleLine(), 20);
}

void AppendTextKeepsTheUsersSelectionAndScrollPosition(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  // The old end of the 300 lines; two cases anchor a selection there, which is not a caret at the
  // end and so must not be carried along.
  const std::size_t end = Lines(0, 300).size();
  const struct {
    const char* name;
    std::size_t anchor;
    std::size_t caret;
    int scrolledTo;  // -1: left where the selection put it
  } cases[] = {
      {"a selection", At(2, 3), At(2, 9), 40},
      {"a caret before the end", At(150, 4), At(150, 4), -1},
      {"a caret before the end, scrolled away from it", At(5), At(5), 100},
      {"a selection up to the end", At(290), end, -1},
      {"a selection from the end", end, At(290), 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh text, applies the user's selection and any scroll, lets the
    // platform settle for 50 ms, and takes the first visible line before appending 200 lines.
    form.SetText(Lines(0, 300));
    subject.SelectAsUser(c.anchor, c.caret);
    if (c.scrolledTo >= 0) subject.ScrollAsUser(c.scrolledTo);
    subject.RunUntil([] { return false; }, 50ms);
    const int first = subject.FirstVisibleLine();
    if (c.scrolledTo >= 0) {
      EXPECT_EQ(first, c.scrolledTo);
    }

    form.AppendText(Lines(300, 200));
    subject.RunUntil([] { return false; }, 50ms);
    // Selection gives start and end in either order, so the expectation is the anchor and caret
    // sorted; "a selection from the end" has anchor end and caret At(290), and it is compared as
    // (At(290), end).
    EXPECT_EQ(subject.Selection(),
              std::make_pair(std::min(c.anchor, c.caret), std::max(c.anchor, c.caret)));
    EXPECT_EQ(subject.FirstVisibleLine(), first);
  }
}

void SetCaretPutsAnEmptySelectionInView(FormSubject& subject) {
  platform::FormRuntime& form = subject.Form();
  form.SetText(Lines(0, 300));
  // At(250, 7) is 240 + 2250 + 3900 + 7 = 6397 bytes: ten lines of 24, ninety of 25 and a hundred
  // and fifty of 26, plus the column.
  for (const std::size_t position : {At(250, 7), At(3, 2), At(299), Lines(0, 300).size()}) {
    SCOPED_TRACE(position);
    // A user selection is made before each position, so SetCaret must collapse an existing
    // selection rather than start from an empty one.
    subject.SelectAsUser(At(100), At(120));
    form.SetCaret(position);
    EXPECT_EQ(subject.Selection(), std::make_pair(position, position));
    EXPECT_TRUE(subject.RunUntil([&] { return subject.InView(position); }, 2s));
  }
}

struct Row {
  const char* name;
  void (*check)(FormSubject&);
  bool needsUser = false;  // a user, a screen and time
};

// Only the last four rows set needsUser; they select or scroll as the user or wait on the timer.
const Row kRows[] = {
    {"TextIsWhatWasSetAndAppended", TextIsWhatWasSetAndAppended},
    {"TextInBlocksHandsWholeCharactersInOrder", TextInBlocksHandsWholeCharactersInOrder},
    {"TimerEnabledFollowsItsSwitch", TimerEnabledFollowsItsSwitch},
    {"TheWorkAreaLiesOnTheScreen", TheWorkAreaLiesOnTheScreen},
    {"SetOuterSizeGivesTheOuterSize", SetOuterSizeGivesTheOuterSize},
    {"DestroyWindowEndsWithNcDestroyOnce", DestroyWindowEndsWithNcDestroyOnce},
    {"AnEnabledTimerTicksAndAStoppedOneIsQuiet", AnEnabledTimerTicksAndAStoppedOneIsQuiet, true},
    {"AppendTextCarriesACaretAtTheEndIntoView", AppendTextCarriesACaretAtTheEndIntoView, true},
    {"AppendTextKeepsTheUsersSelectionAndScrollPosition",
     AppendTextKeepsTheUsersSelectionAndScrollPosition, true},
    {"SetCaretPutsAnEmptySelectionInView", SetCaretPutsAnEmptySelectionInView, true},
};

}  // namespace

// Every case shares the one factory, and each run makes its own subject from it.
std::vector<FormCase> FormCases(const FormSubjectFactory& make) {
  std::vector<FormCase> cases;
  for (const Row& row : kRows) cases.push_back({make, row.name, row.check, row.needsUser});
  return cases;
}

TEST_P(FormRuntimeContract, Holds) {
  const std::unique_ptr<FormSubject> subject = GetParam().make();
  ASSERT_NE(subject, nullptr);
  // Rows that need no user run even when the subject gives a reason.
  if (const std::string why = subject->WhyNoUser(); GetParam().needsUser && !why.empty()) {
    GTEST_SKIP() << why;
  }
  GetParam().check(*subject);
}

}  // namespace contract
