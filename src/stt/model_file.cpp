#include "model_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvora::stt {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error system_error(const char* what) { return Error{std::string(what) + ": " + std::strerror(errno)}; }

}  // namespace

MappedModelFile::~MappedModelFile() {
  if (address_ != nullptr) ::munmap(address_, size_);
}

void MappedModelFile::populate() const {
  if (address_ == nullptr) return;
#ifdef MADV_POPULATE_READ
  // MADV_POPULATE_READ (Linux 5.14) faults every page in now; older kernels
  // refuse it, and there read-ahead is asked for instead.
  if (::madvise(address_, size_, MADV_POPULATE_READ) == 0) return;
#endif
  ::madvise(address_, size_, MADV_WILLNEED);
}

Result<MappedModelFile> map_model_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return system_error("cannot find the file");
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file"};

  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return system_error("cannot open the file");
  // The path may have been swapped since the stat; the size must be this file's.
  if (::fstat(file.get(), &info) != 0) return system_error("cannot read the file's size");
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file"};
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return MappedModelFile{};

  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (address == MAP_FAILED) return system_error("cannot map the file");
  return MappedModelFile(address, size);
}

}  // namespace kelvora::stt
