// The core's Windows process facts: arguments and paths in UTF-8 from the
// wide forms, and the construction thread with the stack it asks for.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <kelvora/common/utf8.h>
#include <kelvora/shell/engine/platform.h>
#include <kelvora/shell/builder.h>

namespace {

// CTest starts this program with one argument spelled in Turkish letters.
TEST(ProcessFacts, ArgumentsAndPathsKeepTheirLetters) {
  const auto args = kelvora::shell::detail::process_arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "ağaç İşçi ılık");

  std::wstring own(MAX_PATH, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  auto directory = kelvora::shell::detail::executable_directory();
  ASSERT_TRUE(directory) << directory.error().message;
  EXPECT_EQ(*directory, std::filesystem::path(own).parent_path());
  EXPECT_EQ(kelvora::shell::detail::current_directory(), std::filesystem::current_path());
}

// Six MiB of locals: more than a Windows thread's default 1 MiB holds.
void use_six_mib_of_stack(bool& done) {
  volatile char block[6 << 20];
  std::memset(const_cast<char*>(block), 1, sizeof block);
  done = block[sizeof block - 1] == 1;
}

TEST(ConstructionThread, RunsTheTaskOnAStackOfTheAskedSize) {
  bool done = false;
  DWORD caller = GetCurrentThreadId();
  DWORD runner = caller;
  auto ran = kelvora::shell::run_on_thread_with_stack(8u << 20, [&] {
    runner = GetCurrentThreadId();
    use_six_mib_of_stack(done);
  });
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(done);
  EXPECT_NE(runner, caller);
}

}  // namespace
