/*
 * Maps a model file read-only through Win32 file mapping and unmaps it when its owner is
 * destroyed. map_model_file tests the path, opens it, tests the open handle and its size, then
 * creates a mapping and a view; the first failing step returns an Error. The local handles close
 * on every return, while the view's address and size pass to the MappedModelFile.
 */
#include "model_file.h"

#include <windows.h>

#include <string>
#include <utility>

#include <kelvora/common/utf8.h>
#include <kelvora/common/windows_error.h>

namespace kelvora::stt {

namespace {

// Closes its handle at scope exit. Two values count as empty because CreateFileW fails with
// INVALID_HANDLE_VALUE and CreateFileMappingW with null.
struct Handle {
  explicit Handle(HANDLE h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  HANDLE handle;
};

// Call it straight after the failure, as another Win32 call may overwrite the last-error value.
Error system_error(const char* what) { return Error{std::string(what) + ": " + windows_error_text(GetLastError())}; }

}  // namespace

MappedModelFile::~MappedModelFile() {
  if (address_ != nullptr) UnmapViewOfFile(address_);
}

void MappedModelFile::populate() const {
  if (address_ == nullptr) return;
  WIN32_MEMORY_RANGE_ENTRY range{address_, size_};
  // The result can be ignored: pages not prefetched are read on first access.
  PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
}

Result<MappedModelFile> map_model_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return system_error("cannot find the file");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error{"not a regular file"};

  const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return system_error("cannot open the file");
  // A pipe or device opened under a file's name is no model.
  if (GetFileType(file.handle) != FILE_TYPE_DISK) return Error{"not a regular file"};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.handle, &size)) return system_error("cannot read the file's size");
  // Windows refuses to map an empty file, so this returns the null state that populate and the
  // destructor skip.
  if (size.QuadPart == 0) return MappedModelFile{};

  const Handle mapping(CreateFileMappingW(file.handle, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return system_error("cannot map the file");
  void* address = MapViewOfFile(mapping.handle, FILE_MAP_READ, 0, 0, 0);
  if (address == nullptr) return system_error("cannot map the file");
  // The view keeps the mapping alive after both handles are closed.
  return MappedModelFile(address, static_cast<std::size_t>(size.QuadPart));
}

}  // namespace kelvora::stt
