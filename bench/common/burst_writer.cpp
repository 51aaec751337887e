/*
 * Runs the burst in the writer process: it builds every path first so that the timed part does
 * only file work, then creates and closes each file empty, then unlinks them all, stamping the
 * start, the end of creation and the end of deletion into `times`.
 */
#include "common/burst_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/measure.h"

namespace bench {

void WriteBurst(const std::vector<std::string>& folders, long files, WriterTimes* times,
                const std::string& prefix) {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(files));
  for (long i = 0; i < files; ++i) {
    paths.push_back(folders[static_cast<std::size_t>(i) % folders.size()] + "/" + prefix +
                    std::to_string(i));
  }
  times->startNs = NowNs();
  for (const std::string& path : paths) {
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  }
  times->createdNs = NowNs();
  for (const std::string& path : paths) unlink(path.c_str());
  times->lastNs = NowNs();
}

}  // namespace bench
