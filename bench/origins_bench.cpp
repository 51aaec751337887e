// The origins service under a burst: the CPU it spends per change while another
// process creates, writes and deletes files in a folder a client watches, beside
// the writer alone, the audit daemon watching the same folder (auditctl -w DIR
// -p wa) and fatrace, each on the same burst in the same run. Then a flood by
// another user in a folder no client watches: the service's CPU and memory
// before and after, and the client's next change still named.
//   origins_bench [files in the burst, 4 changes each (50000)] [flood files (250000)]
#include <fcntl.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/measure.h"
#include "test_support/origins_processes.h"

namespace {

using namespace origins_test;
constexpr uid_t kWriter = 4242;
constexpr uid_t kOther = 4343;
constexpr int kChangesPerFile = 4;  // created, written, closed, deleted

struct Folder {
  explicit Folder(const std::string& tag) {
    std::string pattern = "/tmp/shellwatch-origins-bench-" + tag + "-XXXXXX";
    path = ::mkdtemp(pattern.data());
    if (::chown(path.c_str(), kWriter, kWriter) != 0 || ::chmod(path.c_str(), 0755) != 0) {
      std::perror(path.c_str());
    }
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

// The writer's CPU seconds for a burst of files in folder, as its own child,
// alive until whileAlive returns (a writer that lives on, as most do).
double TimedChurn(const std::string& folder, long files, const std::string& prefix,
                  const std::function<void()>& whileAlive = {}) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  if (!Churn(kWriter, kWriter, folder, files, prefix, whileAlive)) {
    std::fprintf(stderr, "the writer failed\n");
  }
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  return seconds(after) - seconds(before);
}

// A command's exit status, its output discarded; no shell between.
int Run(const std::vector<std::string>& argv, bool quiet = true) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    Exec(argv);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A line of `auditctl -s`, such as "enabled 1" or "pid 123".
bool AuditSays(const std::string& wanted) {
  FILE* status = ::popen("auditctl -s", "r");
  if (!status) return false;
  char line[128];
  bool said = false;
  while (std::fgets(line, sizeof line, status)) said |= std::string(line) == wanted + "\n";
  ::pclose(status);
  return said;
}

bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream file(path);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

bool WaitFile(const std::string& path, const std::string& text,
              std::chrono::seconds within = std::chrono::minutes(5)) {
  const auto until = bench::Clock::now() + within;
  while (!FileHolds(path, text)) {
    if (bench::Clock::now() > until) return false;
    ::usleep(100000);
  }
  return true;
}

void Row(const char* side, double cpu, long changes, double reference) {
  std::printf("  %-34s %9.3f s CPU  %7.2f us/change", side, cpu, cpu * 1e6 / static_cast<double>(changes));
  if (reference > 0) std::printf("  ratio to the service %.2f", cpu / reference);
  std::printf("\n");
}

// A client of the writer's watching folder, once the service listens.
std::unique_ptr<ClientProcess> Started(const ServiceProcess& service, const std::string& socket,
                                       const std::string& folder) {
  if (!service.Ready()) return std::fprintf(stderr, "the service did not start\n"), nullptr;
  auto client = std::make_unique<ClientProcess>(socket, kWriter, kWriter);
  if (!client->Connected()) return std::fprintf(stderr, "the client did not connect\n"), nullptr;
  const auto watched = client->Watch(1, folder);
  if (watched && watched->error == 0) return client;
  std::fprintf(stderr, "%s not watched: %s\n", folder.c_str(),
               watched ? std::strerror(std::abs(watched->error)) : "no answer");
  return nullptr;
}

// The service with one client watching the folder; the CPU it spent on the burst.
double ServiceRound(const std::string& executable, long files, double& writerCpu) {
  Folder folder("service");
  const std::string socket = folder.path + "/origins.sock";
  ServiceProcess service(executable, socket);
  const auto client = Started(service, socket, folder.path);
  if (!client) return -1;
  const double before = bench::ProcessCpuSeconds(service.Pid());
  const std::string last = "b" + std::to_string(files - 1);
  std::optional<origins::Message> seen;
  writerCpu = TimedChurn(folder.path, files, "b", [&] {
    seen = client->WaitFor([&](const origins::Message& message) {
      return ChangeOf(1, last, FAN_DELETE)(message) ||
             std::holds_alternative<origins::parsed::Unknown>(message);
    }, std::chrono::minutes(5));
  });
  const double cpu = bench::ProcessCpuSeconds(service.Pid()) - before;
  long named = 0, lost = 0, unknown = 0;
  for (const auto& message : client->Received()) {
    if (const auto* change = std::get_if<origins::parsed::Change>(&message)) {
      named += change->known != origins::Known::Ended;
    }
    if (const auto* gone = std::get_if<origins::parsed::Lost>(&message)) lost += gone->count;
    unknown += std::holds_alternative<origins::parsed::Unknown>(message);
  }
  std::printf("  the client read %zu packets: %ld changes named, %ld lost, %ld unknown spans%s\n",
              client->Received().size(), named, lost, unknown, seen ? "" : " (the last never came)");
  return cpu;
}

std::optional<pid_t> PidOf(const std::string& comm) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "comm");
    std::string name;
    if (std::getline(file, name) && name == comm) return std::stoi(entry.path().filename());
  }
  return std::nullopt;
}

double ProcessesCpu(std::initializer_list<std::optional<pid_t>> pids) {
  double cpu = 0;
  for (const auto& pid : pids) cpu += pid ? bench::ProcessCpuSeconds(*pid) : 0;
  return cpu;
}

// auditd with one watch on the folder; its CPU and the kernel's kauditd thread's.
double AuditRound(long files) {
  if (Run({"auditctl", "-s"}) != 0) {
    std::printf("  auditd: not installed (package auditd), or the kernel's audit is closed here\n");
    return -1;
  }
  const bool wasEnabled = AuditSays("enabled 1");
  Folder folder("audit");
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execlp("auditd", "auditd", "-n", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The kernel's audit daemon once it has registered (one at a time).
  for (int i = 0; i < 100 && !AuditSays("pid " + std::to_string(daemon)); ++i) ::usleep(50000);
  double cpu = -1;
  if (!AuditSays("pid " + std::to_string(daemon))) {
    std::printf("  auditd: did not register with the kernel (another audit daemon runs?)\n");
  } else if (Run({"auditctl", "-w", folder.path, "-p", "wa", "-k", "shellwatch-bench"}) == 0) {
    const auto kauditd = PidOf("kauditd");
    const double before = ProcessesCpu({daemon, kauditd});
    TimedChurn(folder.path, files, "a");
    // Its log rotates under a burst: done once neither has run for two seconds.
    for (double last = -1, now = 0; now != last;) {
      last = now;
      ::usleep(2000000);
      now = ProcessesCpu({daemon, kauditd});
    }
    cpu = ProcessesCpu({daemon, kauditd}) - before;
    Run({"auditctl", "-W", folder.path, "-p", "wa", "-k", "shellwatch-bench"});
  } else {
    std::printf("  auditd: the kernel refused the watch here\n");
  }
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  if (!wasEnabled) Run({"auditctl", "-e", "0"});
  return cpu;
}

// fatrace on the folder's mount, its output to a file.
double FatraceRound(long files) {
  if (Run({"fatrace", "--help"}) == 127) {
    std::printf("  fatrace: not installed (package fatrace)\n");
    return -1;
  }
  Folder folder("fatrace");
  const std::string output = folder.path + ".fatrace";
  const pid_t peer = ::fork();
  if (peer == 0) {
    if (::chdir(folder.path.c_str()) != 0) ::_exit(126);
    // It says so on its standard error for each file gone before it looked.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execlp("fatrace", "fatrace", "-c", "-o", output.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Watching once a file made here shows in its output.
  for (int i = 0; i < 100 && !FileHolds(output, "/ready"); ++i) {
    std::ofstream(folder.path + "/ready") << "x";
    ::usleep(50000);
  }
  const double before = bench::ProcessCpuSeconds(peer);
  TimedChurn(folder.path, files, "f");
  // fatrace watches the whole mount, other work included, and prints a file
  // gone before it looked by device and inode: the last name, or 30 s.
  if (!WaitFile(output, "f" + std::to_string(files - 1), std::chrono::seconds(30))) {
    std::printf("  fatrace: the last file's name never showed (it may have named it by inode)\n");
  }
  const double cpu = bench::ProcessCpuSeconds(peer) - before;
  ::kill(peer, SIGTERM);
  ::waitpid(peer, nullptr, 0);
  std::filesystem::remove(output);
  return cpu;
}

// Another user's flood where no client watches: what it costs the service.
void FloodRound(const std::string& executable, long files) {
  Folder watched("watched"), elsewhere("elsewhere");
  if (::chown(elsewhere.path.c_str(), kOther, kOther) != 0) std::perror(elsewhere.path.c_str());
  const std::string socket = watched.path + "/origins.sock";
  ServiceProcess service(executable, socket);
  const auto client = Started(service, socket, watched.path);
  if (!client) return;
  const long hwmBefore = service.StatusKb("VmHWM");
  const double before = bench::ProcessCpuSeconds(service.Pid());
  Churn(kOther, kOther, elsewhere.path, files, "x");
  LongLivedWriter writer(kWriter, kWriter);
  writer.Create(watched.path + "/after");
  const auto after = client->WaitFor(ChangeOf(1, "after", FAN_CREATE), std::chrono::minutes(5));
  const double cpu = bench::ProcessCpuSeconds(service.Pid()) - before;
  std::printf("flood: %ld changes by another user in a folder no client watches\n",
              files * kChangesPerFile);
  std::printf("  service CPU %.3f s (%.3f us/change); VmHWM %ld kB before, %ld kB after; VmRSS %ld kB\n",
              cpu, cpu * 1e6 / static_cast<double>(files * kChangesPerFile), hwmBefore,
              service.StatusKb("VmHWM"), service.StatusKb("VmRSS"));
  std::printf("  the client's change after it: %s\n",
              after && origins_test::AsChange(*after).pid == writer.Pid() ? "named" : "NOT NAMED");
}

}  // namespace

int main(int argc, char** argv) {
  if (!CanRunService()) {
    std::fprintf(stderr, "origins_bench: the service needs root\n");
    return 77;
  }
  const long files = argc > 1 ? std::atol(argv[1]) : 50000;
  const long floodFiles = argc > 2 ? std::atol(argv[2]) : 250000;
  const long changes = files * kChangesPerFile;
  std::printf("burst: %ld files created, written and deleted = %ld changes, one writer\n", files, changes);
  Folder alone("alone");
  const double writerAlone = TimedChurn(alone.path, files, "w");
  double writerWithService = 0;
  const double service = ServiceRound(ORIGINS_EXE, files, writerWithService);
  Row("writer, nothing watching", writerAlone, changes, 0);
  Row("writer, the service watching", writerWithService, changes, 0);
  Row("shellwatch-origins", service, changes, 0);
  const double audit = AuditRound(files);
  if (audit >= 0) Row("auditd + kauditd (auditctl -w -p wa)", audit, changes, service);
  const double fatrace = FatraceRound(files);
  if (fatrace >= 0) Row("fatrace -c (the whole mount)", fatrace, changes, service);
  FloodRound(ORIGINS_EXE, floodFiles);
  return 0;
}
