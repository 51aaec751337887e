/*
 * Defines the WindowServices contract rows, each a check on a WindowSubject, and WindowCases turns
 * kRows into WindowCase entries for the parameterized Holds test. OwnProcedure is the procedure
 * subjects can give their windows. CoreProcedure and OtherCoreProcedure are two separate
 * procedures to install; the first stores the last message in lastCoreMessage and doubles lParam,
 * so the answer shows which procedure ran. The rows replace procedures and put them back, call
 * them by address, and round-trip window properties.
 */
#include "window_services_contract.h"

#include <cstdint>

namespace contract {

platform::LResult OwnProcedure(platform::Hwnd, platform::Message message, platform::WParam wParam,
                               platform::LParam) {
  // Answers kProbe with OwnAnswer(wParam) and every other message with 0, as the header says of a
  // subject's windows.
  return message == kProbe ? OwnAnswer(wParam) : 0;
}

namespace {

using platform::ProcAddress;

// Shared by all rows; a row clears it before sending, so a value left by an earlier row cannot
// pass the check.
platform::Message lastCoreMessage = 0;

platform::LResult CoreProcedure(platform::Hwnd, platform::Message message, platform::WParam,
                                platform::LParam lParam) {
  lastCoreMessage = message;
  // Doubling lParam lets the answer alone show this procedure ran: Send with lParam 21 gives 42.
  return lParam * 2;
}

platform::LResult OtherCoreProcedure(platform::Hwnd, platform::Message, platform::WParam,
                                     platform::LParam) {
  // Only its address is used, to show that a different procedure gets a different address.
  return -5;
}

// An address must be stable for one procedure, differ between procedures, be nonzero for a real
// procedure and be 0 for nullptr.
void EachProcedureHasOneAddressAndNoneHasNone(WindowSubject& subject) {
  platform::WindowServices& window = subject.Services();
  const ProcAddress core = window.ProcAddressOf(&CoreProcedure);
  const ProcAddress other = window.ProcAddressOf(&OtherCoreProcedure);
  EXPECT_NE(core, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(core, other);
  EXPECT_EQ(window.ProcAddressOf(&CoreProcedure), core);
  EXPECT_EQ(window.ProcAddressOf(nullptr), 0u);
}

void ACoreProcedureReplacesTheWindowsOwnAndHandsItBack(WindowSubject& subject) {
  platform::WindowServices& window = subject.Services();
  const platform::Hwnd hwnd = subject.NewWindow();
  const ProcAddress core = window.ProcAddressOf(&CoreProcedure);

  // SetWindowProc hands back the procedure it replaced, which for a new window is its own and so
  // never 0.
  const ProcAddress own = window.SetWindowProc(hwnd, core);
  ASSERT_NE(own, 0u);
  lastCoreMessage = 0;
  EXPECT_EQ(subject.Send(hwnd, kProbe, 0, 21), 42);
  EXPECT_EQ(lastCoreMessage, kProbe);
  // The replaced procedure is still callable by the address handed back.
  EXPECT_EQ(window.CallWindowProc(own, hwnd, kProbe, 3, 0), OwnAnswer(3));
  // Called by address, core runs without going through the window: lParam -4 gives -8.
  EXPECT_EQ(window.CallWindowProc(core, hwnd, kProbe, 0, -4), -8);

  // Restoring hands back core, the one it replaced, and probes reach the own procedure again.
  EXPECT_EQ(window.SetWindowProc(hwnd, own), core);
  EXPECT_EQ(subject.Send(hwnd, kProbe, 4, 21), OwnAnswer(4));
}

void NoProcedureIsEverInstalled(WindowSubject& subject) {
  platform::WindowServices& window = subject.Services();
  const platform::Hwnd hwnd = subject.NewWindow();
  // Installing 0 is refused: it hands back 0, and the window keeps its own procedure, as the probe
  // and the address a real replacement gives back both show.
  EXPECT_EQ(window.SetWindowProc(hwnd, 0), 0u);
  EXPECT_EQ(subject.Send(hwnd, kProbe, 1, 0), OwnAnswer(1));
  // The window's own procedure is still the one a replacement hands back.
  const ProcAddress own = window.SetWindowProc(hwnd, window.ProcAddressOf(&CoreProcedure));
  EXPECT_EQ(window.CallWindowProc(own, hwnd, kProbe, 2, 0), OwnAnswer(2));
  // Puts the own procedure back, so no CoreProcedure stays installed after the row.
  window.SetWindowProc(hwnd, own);
}

void CallingNoProcedureGivesTheDefaultHandling(WindowSubject& subject) {
  const platform::Hwnd hwnd = subject.NewWindow();
  // DefWindowProc's answer to a message it has no use for; the window's own
  // procedure is not run.
  EXPECT_EQ(subject.Services().CallWindowProc(0, hwnd, kProbe, 1, 0), 0);
}

void AnAddressThatIsNoProcedureIsTakenAsGiven(WindowSubject& subject) {
  // SetWindowLongPtr does not look at the code it is given: the window would run
  // it at its next message, so none is sent before the own procedure is back.
  platform::WindowServices& window = subject.Services();
  const platform::Hwnd hwnd = subject.NewWindow();
  constexpr ProcAddress kStranger = 0x12345670;
  const ProcAddress own = window.SetWindowProc(hwnd, kStranger);
  EXPECT_NE(own, 0u);
  // The swap hands back kStranger exactly, so the address was stored as given.
  EXPECT_EQ(window.SetWindowProc(hwnd, own), kStranger);
  EXPECT_EQ(subject.Send(hwnd, kProbe, 2, 0), OwnAnswer(2));
}

void PropertiesRoundTripWholeUnderTheirNames(WindowSubject& subject) {
  platform::WindowServices& window = subject.Services();
  const platform::Hwnd hwnd = subject.NewWindow();
  const platform::Hwnd other = subject.NewWindow();
  const struct {
    const char* name;
    std::uintptr_t value;
  } properties[] = {
      {"OldWndProc", 0x1234},
      {"属性", 0xFEDCBA9876543210u},  // wide names; values are pointer-sized
      {"with space", UINTPTR_MAX},
  };
  // All names are set before any is read back, so the second loop also shows that the names do not
  // overwrite one another.
  for (const auto& property : properties) {
    SCOPED_TRACE(property.name);
    EXPECT_EQ(window.GetProp(hwnd, property.name), 0u);
    EXPECT_EQ(window.RemoveProp(hwnd, property.name), 0u);
    EXPECT_TRUE(window.SetProp(hwnd, property.name, 1));
    EXPECT_TRUE(window.SetProp(hwnd, property.name, property.value));  // replaces
  }
  for (const auto& property : properties) {
    SCOPED_TRACE(property.name);
    EXPECT_EQ(window.GetProp(hwnd, property.name), property.value);
    EXPECT_EQ(window.GetProp(other, property.name), 0u);  // each window has its own
    // RemoveProp hands back the stored value once; after that, get and remove both give 0.
    EXPECT_EQ(window.RemoveProp(hwnd, property.name), property.value);
    EXPECT_EQ(window.GetProp(hwnd, property.name), 0u);
    EXPECT_EQ(window.RemoveProp(hwnd, property.name), 0u);
  }
}

// Names that differ only in case name one property: setting under OLDWNDPROC replaces the value
// set under OldWndProc, and removing under a third spelling clears it.
void PropertyNamesIgnoreCase(WindowSubject& subject) {
  platform::WindowServices& window = subject.Services();
  const platform::Hwnd hwnd = subject.NewWindow();
  EXPECT_TRUE(window.SetProp(hwnd, "OldWndProc", 5));
  EXPECT_EQ(window.GetProp(hwnd, "oldwndproc"), 5u);
  EXPECT_TRUE(window.SetProp(hwnd, "OLDWNDPROC", 6));
  EXPECT_EQ(window.GetProp(hwnd, "OldWndProc"), 6u);
  EXPECT_EQ(window.RemoveProp(hwnd, "oldWndProc"), 6u);
  EXPECT_EQ(window.GetProp(hwnd, "OLDWNDPROC"), 0u);
}

// On a destroyed window's handle every property call and every procedure swap gives false or 0.
void ADestroyedWindowTakesNothing(WindowSubject& subject) {
  platform::WindowServices& window = subject.Services();
  const platform::Hwnd gone = subject.DestroyedWindow();
  EXPECT_FALSE(window.SetProp(gone, "OldWndProc", 1));
  EXPECT_EQ(window.GetProp(gone, "OldWndProc"), 0u);
  EXPECT_EQ(window.RemoveProp(gone, "OldWndProc"), 0u);
  EXPECT_EQ(window.SetWindowProc(gone, window.ProcAddressOf(&CoreProcedure)), 0u);
}

struct Row {
  const char* name;
  void (*check)(WindowSubject&);
};

constexpr Row kRows[] = {
    {"EachProcedureHasOneAddressAndNoneHasNone", &EachProcedureHasOneAddressAndNoneHasNone},
    {"ACoreProcedureReplacesTheWindowsOwnAndHandsItBack",
     &ACoreProcedureReplacesTheWindowsOwnAndHandsItBack},
    {"NoProcedureIsEverInstalled", &NoProcedureIsEverInstalled},
    {"CallingNoProcedureGivesTheDefaultHandling", &CallingNoProcedureGivesTheDefaultHandling},
    {"AnAddressThatIsNoProcedureIsTakenAsGiven", &AnAddressThatIsNoProcedureIsTakenAsGiven},
    {"PropertiesRoundTripWholeUnderTheirNames", &PropertiesRoundTripWholeUnderTheirNames},
    {"PropertyNamesIgnoreCase", &PropertyNamesIgnoreCase},
    {"ADestroyedWindowTakesNothing", &ADestroyedWindowTakesNothing},
};

}  // namespace

std::vector<WindowCase> WindowCases(const WindowSubjectFactory& make) {
  std::vector<WindowCase> cases;
  // Every case shares the one factory, and Holds makes a new subject from it for each run.
  for (const Row& row : kRows) cases.push_back({make, row.name, row.check});
  return cases;
}

TEST_P(WindowServicesContract, Holds) {
  const std::unique_ptr<WindowSubject> subject = GetParam().make();
  ASSERT_NE(subject, nullptr);
  GetParam().check(*subject);
}

}  // namespace contract
