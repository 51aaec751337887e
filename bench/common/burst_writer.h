// The burst's work, shared by the benches that make it: a separate process
// creates files spread over the folders, then deletes them, as a user's build
// or unpacking does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// When the writer began, had created everything, and had deleted everything.
struct WriterTimes {
  std::atomic<std::int64_t> startNs{0};
  std::atomic<std::int64_t> createdNs{0};
  std::atomic<std::int64_t> lastNs{0};
};

// In the writer process: file i, named `prefix` and i, goes to folder i modulo
// the folders' count.
void WriteBurst(const std::vector<std::string>& folders, long files, WriterTimes* times,
                const std::string& prefix = "f");

}  // namespace bench
