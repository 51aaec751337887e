// The setting files as the program meets them at its start: found through the
// environment, and what they hold that is not understood told in boxes over the
// window, once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "forwarding_window_services.h"
#include "main_window/form1.h"
#include "running_program.h"
#include "scoped_environment.h"

namespace shellwatch_test {
namespace {

using linux_backend::Application;

// Points an environment variable at a value for as long as it lives.

// Our window services, noting each box with whether the form's window was
// already shown when it came.
class BoxNotingWindowServices final : public contract::ForwardingWindowServices {
 public:
  BoxNotingWindowServices(Application& app)
      : contract::ForwardingWindowServices(app.Windows()), app_(app) {}

  void MessageBox(std::string_view t, std::string_view c, std::uint32_t s) override {
    boxes.push_back({std::string(t), std::string(c), s, app_.Window().isVisible()});
    contract::ForwardingWindowServices::MessageBox(t, c, s);
  }

  struct Box {
    std::string text;
    std::string caption;
    std::uint32_t style;
    bool overTheWindow;
    bool operator==(const Box&) const = default;
  };
  std::vector<Box> boxes;

 private:
  Application& app_;
};

TEST(Settings, WhatTheFilesHoldThatIsNotUnderstoodIsToldOnceTheWindowIsUp) {
  TempFolder home;
  const std::string user = home / "config/shellwatch/shellwatch.conf";
  const std::string policy = home / "policy/shellwatch/shellwatch.conf";
  std::filesystem::create_directories(home / "config/shellwatch");
  std::filesystem::create_directories(home / "policy/shellwatch");
  WriteFile(user, "[SystemLog]\nForward=yes\n");
  WriteFile(policy, "[SystemLog]\nForward=true\n");
  shellwatch_test::ScopedEnvironment configHome("XDG_CONFIG_HOME", home / "config");
  shellwatch_test::ScopedEnvironment configDirs("XDG_CONFIG_DIRS", home / "none:" + home / "policy");

  std::unique_ptr<BoxNotingWindowServices> noting;
  bool systemLog = false;
  ShownBoxes().clear();
  RunningProgram program(home.Path(), {}, [&](Application& app, Application::Options& options) {
    noting = std::make_unique<BoxNotingWindowServices>(app);
    options.windowServices = noting.get();
    Application::Options environment = Application::Options::FromEnvironment(false);
    options.systemLog = systemLog = environment.systemLog;
    options.settingTroubles = environment.settingTroubles;
  });
  EXPECT_TRUE(systemLog);
  ASSERT_TRUE(WaitUntil([] { return ShownBoxes().size() >= 2; }));
  const std::string outcome =
      "Entries are forwarded to the journal, as the policy file " + policy + " says.";
  using Box = BoxNotingWindowServices::Box;
  const std::string caption(form_texts::kProgramTitle);
  const std::vector<Box> expected{
      {"The setting file " + user +
           " has a line shellwatch does not understand; it is ignored.\n\nLine 2: Forward=yes\n"
           "    expected Forward=true or Forward=false\n\n" +
           outcome,
       caption, platform::kMbIconError, true},
      {"The switch --no-system-log is overruled: the policy file " + policy +
           ", which holds for everyone on this computer, sets Forward=true.\n\nEntries are "
           "forwarded to the journal.",
       caption, platform::kMbIconError, true},
  };
  EXPECT_EQ(noting->boxes, expected);
  // Told once: nothing more comes while the program runs on.
  RunEventsFor(std::chrono::milliseconds(300));
  EXPECT_EQ(ShownBoxes().size(), 2u);
  ShownBoxes().clear();
}

}  // namespace
}  // namespace shellwatch_test
