#pragma once

namespace kelvora::stt {

// whisper.cpp's processor kernels are modules, one per CPU generation; the
// best one this CPU runs is picked and registered here. Only the folder of
// the running executable is searched (never the working directory), plus the
// build folder in test builds. Safe to call more than once; true when a
// processor back end is available afterwards.
bool load_cpu_backends();

}  // namespace kelvora::stt
