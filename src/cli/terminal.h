#pragma once
// What tav-cli asks of the console: whether a stream is a terminal, and Ctrl-C.
namespace tav::cli {

bool StdinIsTerminal();
bool StderrIsTerminal();
bool StdoutIsTerminal();

// Text goes out as UTF-8 bytes. Where stdout or stderr is a console that
// would read them in another code page (Windows), the console is switched to
// UTF-8 and to reading the terminal's escape sequences until the program
// ends; a redirected stream gets the bytes as they are. Called once at start.
void PrepareConsoleOutput();

// Calls onInterrupt (from a signal handler or the console's control thread:
// it may only store atomics) on every Ctrl-C, SIGTERM and SIGHUP (on
// Windows: Ctrl-Break and the console closing) until the handler is removed.
void InstallInterruptHandler(void (*onInterrupt)());
// Ctrl-C ends the program again.
void RemoveInterruptHandler();

}  // namespace tav::cli
