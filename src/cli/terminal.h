#pragma once
// What tav-cli asks of the console: whether a stream is a terminal, and Ctrl-C.
namespace tav::cli {

bool StdinIsTerminal();
bool StderrIsTerminal();
bool StdoutIsTerminal();

// Calls onInterrupt (from a signal handler or the console's control thread:
// it may only store atomics) on every Ctrl-C, SIGTERM and SIGHUP (on
// Windows: Ctrl-Break and the console closing) until the handler is removed.
void InstallInterruptHandler(void (*onInterrupt)());
// Ctrl-C ends the program again.
void RemoveInterruptHandler();

}  // namespace tav::cli
