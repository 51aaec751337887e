/*
 * Serves an in-memory folder of plain files over FUSE. The FuseServer's thread passes each kernel
 * request to Handle, which routes it by opcode to a handler that reads or changes files_ and
 * answers through the same FuseServer. Files are found by node id in files_, or by name with a
 * linear scan, so the root holds only a flat set of files. FailFlushes sets an atomic flag that
 * Handle reads on the server thread to turn every FLUSH answer into EIO. When mounting fails, the
 * constructor keeps only the reason and drops the server.
 */
#include "flush_failing_fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "fuse_server.h"

namespace shellwatch_test {
namespace {

// The root folder's attributes when bytes is null, a file's otherwise.
fuse_attr Attributes(std::uint64_t id, const std::string* bytes) {
  fuse_attr attr{};
  attr.ino = id;
  attr.size = bytes ? bytes->size() : 0;
  // Counts 512-byte blocks, rounded up: size 1 gives 1, size 512 gives 1, size 513 gives 2.
  attr.blocks = (attr.size + 511) / 512;
  attr.mode = bytes ? (S_IFREG | 0644) : (S_IFDIR | 0755);
  // The root folder counts two links and each file one.
  attr.nlink = bytes ? 1 : 2;
  attr.uid = getuid();
  attr.gid = getgid();
  attr.blksize = 4096;
  return attr;
}

fuse_entry_out Entry(std::uint64_t id, const std::string& bytes) {
  fuse_entry_out entry{};
  entry.nodeid = id;
  entry.attr = Attributes(id, &bytes);
  return entry;
}

}  // namespace

// Answers the kernel's requests on the FUSE server's thread until the file system goes.
class FlushFailingFileSystem::Server {
 public:
  explicit Server(const std::string& folder)
      : fuse(folder, "shellwatch-test", [this](const FuseRequest& request) { Handle(request); }) {}

  // Atomic because FailFlushes writes it on the test's thread while Handle reads it on the FUSE
  // server's thread.
  std::atomic<bool> failFlushes{false};

 private:
  struct File {
    std::string name;
    std::string bytes;
  };

  void Handle(const FuseRequest& request);
  void Attributes(const FuseRequest& request);
  void Lookup(const FuseRequest& request);
  void Create(const FuseRequest& request);
  void Open(const FuseRequest& request);
  void Read(const FuseRequest& request);
  void Write(const FuseRequest& request);
  void Unlink(const FuseRequest& request);

  File* Find(std::uint64_t id);
  std::uint64_t Named(const std::string& name) const;

  std::map<std::uint64_t, File> files_;  // by node id; the root folder (1) is not here
  // Ids start above the root's and only ever grow, so Unlink never frees an id for reuse.
  std::uint64_t nextId_ = FUSE_ROOT_ID + 1;

 public:
  // Last, so that its thread ends before the files go.
  FuseServer fuse;
};

void FlushFailingFileSystem::Server::Handle(const FuseRequest& request) {
  switch (request.header.opcode) {
    case FUSE_INIT:
      return fuse.ReplyInit(request);
    case FUSE_GETATTR:
    case FUSE_SETATTR:
      return Attributes(request);
    case FUSE_LOOKUP:
      return Lookup(request);
    case FUSE_CREATE:
      return Create(request);
    case FUSE_OPEN:
      return Open(request);
    case FUSE_READ:
      return Read(request);
    case FUSE_WRITE:
      return Write(request);
    case FUSE_UNLINK:
      return Unlink(request);
    case FUSE_FLUSH:
      // While failFlushes is set, each flush answers EIO, which the kernel hands back as the
      // failure of close.
      return fuse.Reply(request, failFlushes ? EIO : 0);
    case FUSE_FSYNC:
    case FUSE_RELEASE:
      return fuse.Reply(request, 0);
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // these take no answer
    default:
      // Every other opcode answers ENOSYS.
      return fuse.Reply(request, ENOSYS);
  }
}

FlushFailingFileSystem::Server::File* FlushFailingFileSystem::Server::Find(std::uint64_t id) {
  auto found = files_.find(id);
  return found == files_.end() ? nullptr : &found->second;
}

std::uint64_t FlushFailingFileSystem::Server::Named(const std::string& name) const {
  for (const auto& [id, file] : files_) {
    if (file.name == name) return id;
  }
  // Zero stands for no such name, since every file id is at least FUSE_ROOT_ID + 1.
  return 0;
}

// GETATTR, and SETATTR, of which only a new size is kept.
void FlushFailingFileSystem::Server::Attributes(const FuseRequest& request) {
  const std::uint64_t id = request.header.nodeid;
  File* file = Find(id);
  // The root has no entry in files_, so it gets past this check with file null and is given folder
  // attributes.
  if (id != FUSE_ROOT_ID && file == nullptr) return fuse.Reply(request, ENOENT);
  const auto in = request.In<fuse_setattr_in>();
  // A SETATTR on the root changes nothing, because file is null there.
  if (request.header.opcode == FUSE_SETATTR && file && (in.valid & FATTR_SIZE)) {
    file->bytes.resize(in.size);
  }
  fuse_attr_out out{};
  out.attr = shellwatch_test::Attributes(id, file ? &file->bytes : nullptr);
  fuse.Reply(request, out);
}

void FlushFailingFileSystem::Server::Lookup(const FuseRequest& request) {
  const std::uint64_t id = Named(request.Name());
  if (id == 0) return fuse.Reply(request, ENOENT);
  // Named found id in files_, so operator[] reaches the existing entry rather than adding one.
  fuse.Reply(request, Entry(id, files_[id].bytes));
}

void FlushFailingFileSystem::Server::Create(const FuseRequest& request) {
  const std::string name = request.Name(sizeof(fuse_create_in));
  std::uint64_t id = Named(name);
  // A name that already exists is reused, so its bytes stay as they were and only a new name gets
  // an empty file.
  if (id == 0) files_[id = nextId_++] = File{name, {}};
  struct {
    fuse_entry_out entry;
    fuse_open_out open;
  } out{Entry(id, files_[id].bytes), {}};
  // The file handle is the node id, as in Open.
  out.open.fh = id;
  fuse.Reply(request, out);
}

void FlushFailingFileSystem::Server::Open(const FuseRequest& request) {
  if (Find(request.header.nodeid) == nullptr) return fuse.Reply(request, ENOENT);
  fuse_open_out out{};
  out.fh = request.header.nodeid;
  fuse.Reply(request, out);
}

void FlushFailingFileSystem::Server::Read(const FuseRequest& request) {
  const File* file = Find(request.header.nodeid);
  if (file == nullptr) return fuse.Reply(request, ENOENT);
  const auto in = request.In<fuse_read_in>();
  // Clamps a read past the end to nothing: with 10 bytes, offset 20 and size 100, from is 10 and
  // size is 0.
  const std::size_t from = std::min<std::size_t>(in.offset, file->bytes.size());
  const std::size_t size = std::min<std::size_t>(in.size, file->bytes.size() - from);
  fuse.Reply(request, 0, file->bytes.data() + from, size);
}

void FlushFailingFileSystem::Server::Write(const FuseRequest& request) {
  File* file = Find(request.header.nodeid);
  if (file == nullptr) return fuse.Reply(request, ENOENT);
  const auto in = request.In<fuse_write_in>();
  // Never copies more than the request carries after its fuse_write_in header.
  const std::size_t size = std::min<std::size_t>(in.size, request.size - sizeof in);
  // A write past the end grows the file with zero bytes first: 3 bytes at offset 5 of an empty
  // file resize it to 8.
  if (file->bytes.size() < in.offset + size) file->bytes.resize(in.offset + size);
  std::memcpy(file->bytes.data() + in.offset, request.arguments + sizeof in, size);
  fuse_write_out out{};
  out.size = static_cast<std::uint32_t>(size);
  fuse.Reply(request, out);
}

void FlushFailingFileSystem::Server::Unlink(const FuseRequest& request) {
  const std::uint64_t id = Named(request.Name());
  if (id == 0) return fuse.Reply(request, ENOENT);
  files_.erase(id);
  fuse.Reply(request, 0);
}

FlushFailingFileSystem::FlushFailingFileSystem(const std::string& folder)
    : server_(std::make_unique<Server>(folder)) {
  if (server_->fuse.Mounted()) return;
  // The reason is read before reset, since WhyNot comes from the server about to be destroyed.
  whyNot_ = server_->fuse.WhyNot();
  server_.reset();
}

FlushFailingFileSystem::~FlushFailingFileSystem() = default;

void FlushFailingFileSystem::FailFlushes(bool fail) {
  // Does nothing when the file system never mounted.
  if (server_) server_->failFlushes = fail;
}

}  // namespace shellwatch_test
