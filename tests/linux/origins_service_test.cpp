// The origins service as its users meet it: started by the test on a socket of
// its own, clients held by processes of ordinary users, changes made by real
// processes of the same user, another user and root.
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "test_support/origins_processes.h"

namespace {

using namespace origins_test;
using origins::Known;
using origins::parsed::Change;

constexpr uid_t kUser = 4242;
constexpr uid_t kOther = 4343;
constexpr std::uint32_t kOwn = 1;     // the user's own folder
constexpr std::uint32_t kShared = 2;  // a folder every user may write (1777)
constexpr std::uint32_t kTheirs = 3;  // another user's folder

// A service and its run's folders: the user's, a shared one, another user's.
class OriginsService : public testing::Test {
 protected:
  void SetUp() override {
    if (!CanRunService()) GTEST_SKIP() << "the service needs root";
    char base[] = "/tmp/shellwatch-origins-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    root_ = base;
    ::chmod(root_.c_str(), 0755);
    MakeFolder(own_ = root_ + "/own", kUser, 0700);  // as a home is
    MakeFolder(shared_ = root_ + "/shared", 0, 01777);
    MakeFolder(theirs_ = root_ + "/theirs", kOther, 0755);
    service_ = std::make_unique<ServiceProcess>(ORIGINS_EXE, root_ + "/origins.sock", ProcHides());
    ASSERT_TRUE(service_->Ready()) << "the service did not start";
  }
  void TearDown() override {
    service_.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  static void MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  std::unique_ptr<ClientProcess> Client(uid_t uid = kUser) {
    auto client = std::make_unique<ClientProcess>(Socket(), uid, uid);
    EXPECT_TRUE(client->Connected()) << "the client did not connect";
    return client;
  }
  static void ExpectWatched(ClientProcess& client, std::uint32_t folder, const std::string& path) {
    const auto watched = client.Watch(folder, path);
    ASSERT_TRUE(watched) << "no answer for " << path;
    EXPECT_EQ(watched->error, 0) << path;
  }
  std::string Socket() const { return root_ + "/origins.sock"; }
  virtual bool ProcHides() const { return false; }

  std::string root_, own_, shared_, theirs_;
  std::unique_ptr<ServiceProcess> service_;
};

struct Maker {
  const char* what;
  bool procHides;    // the service's /proc mounted hidepid=invisible
  uid_t uid;
  bool inShared;     // the shared folder, else the user's own
  bool shortLived;   // touch, ended before the service reads its change
  Known known;       // Live also stands for AtExec when shortLived
  const char* comm;
  bool exeShown;
};

class WhoMadeIt : public OriginsService, public testing::WithParamInterface<Maker> {
 protected:
  bool ProcHides() const override { return GetParam().procHides; }
};

TEST_P(WhoMadeIt, NamedAsProcShowsItToTheUser) {
  const Maker& maker = GetParam();
  auto client = Client();
  ExpectWatched(*client, kOwn, own_);
  ExpectWatched(*client, kShared, shared_);
  const std::string folder = maker.inShared ? shared_ : own_;
  const std::string name = std::string("made by ") + maker.what;
  pid_t pid = -1;
  std::unique_ptr<LongLivedWriter> writer;
  if (maker.shortLived) {
    pid = RunAs(maker.uid, maker.uid, {"touch", folder + "/" + name});
    ASSERT_GT(pid, 0);
  } else {
    writer = std::make_unique<LongLivedWriter>(maker.uid, maker.uid);
    writer->Create(folder + "/" + name);
    pid = writer->Pid();
  }
  const auto message = client->WaitFor(ChangeOf(maker.inShared ? kShared : kOwn, name, FAN_CREATE));
  ASSERT_TRUE(message) << "no change for " << name;
  const Change& change = AsChange(*message);
  if (maker.shortLived && maker.known == Known::Live) {  // read live, or from its exec
    EXPECT_TRUE(change.known == Known::Live || change.known == Known::AtExec) << int(change.known);
  } else {
    EXPECT_EQ(change.known, maker.known);
  }
  // Hidden: nothing of the process but that it is another user's.
  EXPECT_EQ(change.pid, maker.known == Known::Hidden ? 0 : pid);
  EXPECT_EQ(change.uid, maker.known == Known::Hidden ? 0 : maker.uid);
  EXPECT_EQ(change.comm, maker.comm);
  EXPECT_EQ(change.exe, maker.exeShown ? ProgramPath(maker.comm) : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Makers, WhoMadeIt,
    testing::Values(
        Maker{"its own shell", false, kUser, false, false, Known::Live, "sh", true},
        Maker{"its own touch", false, kUser, false, true, Known::Live, "touch", true},
        Maker{"another user's shell", false, kOther, true, false, Known::OtherUser, "sh", false},
        Maker{"another user's touch", false, kOther, true, true, Known::OtherUser, "touch", false},
        Maker{"root's shell", false, 0, true, false, Known::OtherUser, "sh", false},
        Maker{"root's touch", false, 0, true, true, Known::OtherUser, "touch", false},
        Maker{"its own shell, proc hiding others", true, kUser, false, false, Known::Live, "sh", true},
        Maker{"its own touch, proc hiding others", true, kUser, false, true, Known::Live, "touch", true},
        Maker{"another user's shell, proc hiding it", true, kOther, true, false, Known::Hidden, "", false},
        Maker{"another user's touch, proc hiding it", true, kOther, true, true, Known::Hidden, "", false}),
    [](const testing::TestParamInfo<Maker>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

// Another user's folder the client could open once: closed to it now, nothing
// in it is told, and it cannot be handed again.
TEST_F(OriginsService, NeverTellsOfAFolderTheUserMayNoLongerRead) {
  auto client = Client();
  ExpectWatched(*client, kTheirs, theirs_);
  ExpectWatched(*client, kShared, shared_);
  ASSERT_EQ(::chmod(theirs_.c_str(), 0700), 0);
  LongLivedWriter other(kOther, kOther);
  other.Create(theirs_ + "/secret");
  other.Create(shared_ + "/after the secret");
  // Changes are told in the order they were made: the secret would be before.
  ASSERT_TRUE(client->WaitFor(ChangeOf(kShared, "after the secret", FAN_CREATE)));
  for (const auto& message : client->Received()) {
    const auto* change = std::get_if<Change>(&message);
    EXPECT_FALSE(change && change->folder == kTheirs) << "told of " << change->name;
  }
  const auto again = client->Watch(kTheirs + 10, theirs_);
  ASSERT_TRUE(again);
  EXPECT_NE(again->error, 0) << "the user cannot open it, so cannot hand it";
}

TEST_F(OriginsService, AFolderNoLongerWatchedIsNotTold) {
  auto client = Client();
  ExpectWatched(*client, kOwn, own_);
  ExpectWatched(*client, kShared, shared_);
  client->Unwatch(kOwn);
  LongLivedWriter writer(kUser, kUser);
  writer.Create(own_ + "/unwatched");
  writer.Create(shared_ + "/watched");
  ASSERT_TRUE(client->WaitFor(ChangeOf(kShared, "watched", FAN_CREATE)));
  EXPECT_FALSE(client->WaitFor(ChangeOf(kOwn, "unwatched", ~0u), std::chrono::milliseconds(0)));
}

// Another user's flood where no client watches costs the service nothing it
// keeps, and the user's own change after it is named.
TEST_F(OriginsService, AFloodElsewhereLeavesTheUsersChangesNamedAndMemoryBounded) {
  auto client = Client();
  ExpectWatched(*client, kOwn, own_);
  const long before = service_->StatusKb("VmHWM");
  ASSERT_TRUE(Churn(kOther, kOther, theirs_, 100000));
  LongLivedWriter writer(kUser, kUser);
  writer.Create(own_ + "/after the flood");
  const auto message = client->WaitFor(ChangeOf(kOwn, "after the flood", FAN_CREATE), 120s);
  ASSERT_TRUE(message);
  EXPECT_EQ(AsChange(*message).pid, writer.Pid());
  EXPECT_EQ(AsChange(*message).known, Known::Live);
  const long after = service_->StatusKb("VmHWM");
  // 400,000 changes went by: a byte kept for each would show.
  EXPECT_LT(after - before, 4 * 1024) << "VmHWM " << before << " kB before, " << after << " kB after";
}

struct Tally {
  std::uint64_t changes = 0;
  std::uint64_t lost = 0;  // the changes Lost said were dropped
  std::uint64_t unknownSpans = 0;
};

Tally Count(const ClientProcess& client) {
  Tally tally;
  for (const auto& message : client.Received()) {
    if (std::holds_alternative<Change>(message)) ++tally.changes;
    if (const auto* lost = std::get_if<origins::parsed::Lost>(&message)) tally.lost += lost->count;
    if (std::holds_alternative<origins::parsed::Unknown>(message)) ++tally.unknownSpans;
  }
  return tally;
}

std::string Kinds(const ClientProcess& client) {
  const Tally tally = Count(client);
  return "read: " + std::to_string(tally.changes) + " changes, " + std::to_string(tally.lost) +
         " lost, " + std::to_string(tally.unknownSpans) + " unknown spans";
}

// A client that stops reading loses its own changes, told with a Lost, and no
// one else's; every change it lost is counted.
TEST_F(OriginsService, AClientThatStopsReadingHoldsUpNoOne) {
  auto fast = Client();
  auto slow = Client();
  ExpectWatched(*fast, kShared, shared_);
  ExpectWatched(*slow, kShared, shared_);
  slow->Pause();
  // In rounds the fast client is seen to have read, so that it provably keeps
  // up however the machine shares its time; more than the slow one may hold.
  for (int round = 0; round < 12; ++round) {
    const std::string prefix = "round" + std::to_string(round) + "-";
    ASSERT_TRUE(Churn(kUser, kUser, shared_, 500, prefix));
    ASSERT_TRUE(fast->WaitFor(ChangeOf(kShared, prefix + "499", FAN_DELETE), 120s)) << Kinds(*fast);
  }
  LongLivedWriter writer(kUser, kUser);
  writer.Create(shared_ + "/last");
  const auto last = fast->WaitFor(ChangeOf(kShared, "last", FAN_CREATE), 120s);
  ASSERT_TRUE(last) << Kinds(*fast);
  EXPECT_EQ(AsChange(*last).pid, writer.Pid());
  slow->Resume();
  // Told once what was queued has gone out; room again after it.
  ASSERT_TRUE(slow->WaitFor([](const origins::Message& message) {
    return std::holds_alternative<origins::parsed::Lost>(message);
  }, 120s)) << Kinds(*slow);
  writer.Create(shared_ + "/after resuming");
  ASSERT_TRUE(fast->WaitFor(ChangeOf(kShared, "after resuming", FAN_CREATE), 120s));
  ASSERT_TRUE(slow->WaitFor(ChangeOf(kShared, "after resuming", FAN_CREATE), 120s)) << Kinds(*slow);
  const Tally fastTally = Count(*fast);
  const Tally slowTally = Count(*slow);
  EXPECT_EQ(fastTally.lost, 0u) << "the fast client lost changes to the slow one";
  EXPECT_GT(slowTally.lost, 0u) << "the slow client was never told it lost changes";
  // An overflow of the kernel's own queue leaves a span no one can count.
  if (fastTally.unknownSpans == 0 && slowTally.unknownSpans == 0) {
    EXPECT_EQ(slowTally.changes + slowTally.lost, fastTally.changes);
  }
}

TEST_F(OriginsService, TheClientSeesTheConnectionCloseWhenTheServiceEnds) {
  auto client = Client();
  ExpectWatched(*client, kOwn, own_);
  service_->Kill();
  EXPECT_TRUE(client->WaitClosed());
}

}  // namespace
