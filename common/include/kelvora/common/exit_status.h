#pragma once
// A start that cannot go on ends the process with this status, whichever
// layer stops it: the shell when a window or the setup hook fails, the core
// on its own fatal stops.
namespace kelvora {

inline constexpr int kFatalExitStatus = 101;

}  // namespace kelvora
