#pragma once

namespace kelvora {

// Assembles and runs the shell on the main thread; never returns. Ends the
// process with 0 when the window closes or a running copy took over, and with
// 101 on a fatal start-up failure.
[[noreturn]] void run_app();

}  // namespace kelvora
