// Whether a mount table's /proc hides other users' processes: the last /proc
// mounted is the one seen, hidepid= is read from the file system's own options,
// and "0" and "off" hide nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "proc_files.h"

namespace {

constexpr char kRoot[] = "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
constexpr char kPlain[] = "25 22 0:20 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n";
constexpr char kInvisible[] =
    "45 25 0:41 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw,hidepid=invisible\n";
constexpr char kNumbered[] = "45 25 0:41 / /proc rw,relatime - proc proc rw,hidepid=2,gid=27\n";
constexpr char kOff[] = "45 25 0:41 / /proc rw,relatime - proc proc rw,hidepid=off\n";
constexpr char kZero[] = "45 25 0:41 / /proc rw,relatime - proc proc rw,hidepid=0\n";
// systemd's read-only /proc/sys over a hiding /proc: not a /proc of its own.
constexpr char kSys[] = "46 45 0:41 /sys /proc/sys ro,relatime - proc proc rw\n";
// Something else at /proc that carries the word in its options.
constexpr char kTmpfs[] = "47 22 0:50 / /proc rw,relatime - tmpfs tmpfs rw,hidepid=2\n";

struct Table {
  const char* name;
  std::string lines;
  bool hides;
};

class ProcMounts : public testing::TestWithParam<Table> {};

TEST_P(ProcMounts, TellWhetherOtherUsersAreHidden) {
  std::istringstream mountinfo(GetParam().lines);
  EXPECT_EQ(origins::MountsHideOtherUsers(mountinfo), GetParam().hides);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ProcMounts,
    testing::Values(Table{"NoProc", kRoot, false}, Table{"Plain", std::string(kRoot) + kPlain, false},
                    Table{"InvisibleOverPlain", std::string(kRoot) + kPlain + kInvisible, true},
                    Table{"PlainOverInvisible", std::string(kRoot) + kInvisible + kPlain, false},
                    Table{"Numbered", std::string(kRoot) + kPlain + kNumbered, true},
                    Table{"Off", std::string(kRoot) + kPlain + kOff, false},
                    Table{"Zero", std::string(kRoot) + kPlain + kZero, false},
                    Table{"SubMountBelow", std::string(kRoot) + kInvisible + kSys, true},
                    Table{"NotProc", std::string(kRoot) + kPlain + kTmpfs, false}),
    [](const testing::TestParamInfo<Table>& info) { return info.param.name; });

}  // namespace
