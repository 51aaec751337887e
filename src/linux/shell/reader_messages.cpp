/*
 * Encodes and decodes the messages sent to and from the folder reader process over a stream
 * socket. A watch request carries a read mode, a birth cutoff and names separated by NULs, and the
 * reader answers it with a folder look. Numbers are copied as raw bytes in the machine's own
 * order, so both ends must agree on byte order and type sizes. Each message travels behind a
 * four-byte length, and decoding checks every length against the bytes left and fails rather than
 * read past the end.
 */
#include "linux/shell/reader_messages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace linux_backend {
namespace {

// The fewest bytes an item takes in a look: its kind, its birth and its name's length.
constexpr std::size_t kSmallestItem = 1 + 8 + 4;
// Messages are read this much at a time, so that room is made only for what came.
constexpr std::size_t kReadChunk = 64 * 1024;

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool Get(std::string_view in, std::size_t& at, T& value) {
  // The variable at never passes in.size() while only Get moves it, so this subtraction cannot
  // wrap.
  if (in.size() - at < sizeof value) return false;
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

bool ReadAll(int fd, char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, into + done, size - done);
    // Interrupted reads are retried, and 0, meaning the stream ended before size bytes came, fails
    // like an error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string EncodeWatch(const std::vector<std::string_view>& names, FolderRead read,
                        std::int64_t bornSince) {
  // The kind byte is written here, but DecodeWatch starts reading at the read mode.
  std::string out(1, static_cast<char>(kReaderWatch));
  Put(out, static_cast<std::uint8_t>(read));
  Put(out, bornSince);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // NUL separates names but does not end them: {"a", "b"} becomes a, NUL, b.
    if (i > 0) out += '\0';
    out.append(names[i]);
  }
  return out;
}

bool DecodeWatch(std::string_view in, WatchRequest& request) {
  std::size_t at = 0;
  std::uint8_t read = 0;
  if (!Get(in, at, read) || !Get(in, at, request.bornSince) ||
      read > static_cast<std::uint8_t>(FolderRead::kNamesAndBirth))
    return false;
  request.read = static_cast<FolderRead>(read);
  request.names.clear();
  const std::string_view rest = in.substr(at);
  // The loop runs once more than there are NULs: "a\0b" gives "a" and "b", and an empty rest gives
  // one empty name, which fails the check below.
  for (std::size_t from = 0; from <= rest.size();) {
    const std::size_t end = std::min(rest.find('\0', from), rest.size());
    request.names.emplace_back(rest.substr(from, end - from));
    from = end + 1;
  }
  return !request.names.front().empty();
}

std::string EncodeLook(const FolderLook& look) {
  std::string out;
  Put(out, static_cast<std::int32_t>(look.wd));
  Put(out, static_cast<std::int32_t>(look.error));
  Put(out, look.changed);
  Put(out, look.modified);
  Put(out, static_cast<std::uint32_t>(look.items.size()));
  for (const FolderItem& item : look.items) {
    Put(out, static_cast<std::uint8_t>(item.folder));
    Put(out, item.born);
    Put(out, static_cast<std::uint32_t>(item.name.size()));
    out += item.name;
  }
  return out;
}

bool DecodeLook(std::string_view in, FolderLook& look) {
  std::size_t at = 0;
  std::int32_t wd = 0, error = 0;
  std::uint32_t count = 0;
  if (!Get(in, at, wd) || !Get(in, at, error) || !Get(in, at, look.changed) ||
      !Get(in, at, look.modified) || !Get(in, at, count))
    return false;
  look.wd = wd;
  look.error = error;
  // No more items than the bytes left could hold.
  if (count > (in.size() - at) / kSmallestItem) return false;
  look.items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    FolderItem item;
    std::uint8_t folder = 0;
    std::uint32_t size = 0;
    if (!Get(in, at, folder) || !Get(in, at, item.born) || !Get(in, at, size) ||
        in.size() - at < size)
      return false;
    item.folder = folder != 0;
    item.name.assign(in.substr(at, size));
    at += size;
    look.items.push_back(std::move(item));
  }
  // Bytes left over after the last item make the whole look invalid.
  return at == in.size();
}

bool SendMessage(int fd, std::string_view body) {
  std::string out;
  Put(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  std::size_t done = 0;
  while (done < out.size()) {
    // MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE.
    const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveMessage(int fd, std::string& body) {
  std::uint32_t length = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length)) return false;
  body.clear();
  // Grown by what arrives: a length that promises more than comes costs nothing.
  char chunk[kReadChunk];
  // The body is filled chunk by chunk, and an end of stream before length bytes returns false.
  while (body.size() < length) {
    const std::size_t want = std::min<std::size_t>(sizeof chunk, length - body.size());
    const ssize_t n = read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace linux_backend
