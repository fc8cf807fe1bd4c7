/*
 * Asks Windows how many processors the process may use and lowers the calling thread's priority.
 */
#include <windows.h>

#include <bit>

#include <kelvora/stt/live_words.h>

namespace kelvora::stt {

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  // Each set bit is one processor: mask 0b1011 gives 3.
  return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
}

void lower_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace kelvora::stt
