// Stands in for a URL handler: writes the arguments it was started with, one
// per line in UTF-8, to the file named by KELVORA_URL_PROBE_OUT.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <kelvora/common/utf8.h>

int main(int argc, char** argv) {
  std::wstring out(MAX_PATH, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"KELVORA_URL_PROBE_OUT", out.data(), static_cast<DWORD>(out.size()));
  if (length == 0 || length >= out.size()) return 2;
  out.resize(length);
  // Written whole under a temporary name, then renamed, so the test never
  // reads half a file.
  const std::wstring partial = out + L".part";
  {
    std::ofstream file(std::filesystem::path(partial), std::ios::binary);
    const auto args = kelvora::utf8_arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) file << args[i] << '\n';
  }
  return MoveFileExW(partial.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
