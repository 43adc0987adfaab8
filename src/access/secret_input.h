#pragma once
// Reading an access code from a terminal without showing it, and the access
// prompts of the command line.
#include <cstdio>
#include <string>

#include "access/access_check.h"

namespace tav {

// Shows the prompt on the terminal, reads one line with echo switched off and
// puts the terminal back as it was. The line end is not part of the text. False
// when there is no terminal, on end of input, or on an interrupt (the
// interrupt is passed on after the terminal is restored). Platform function
// (secret_input_posix.cpp).
bool ReadSecretLine(const std::string& prompt, std::string& out);

// The access prompt of an interactive command line: "Access code: " without
// echo. End of input or Ctrl-D counts as Cancel.
class TerminalAccessPrompt : public AccessPrompt {
  public:
    bool Ask(std::string& text) override;
};

// The access prompt of scripts: each Ask takes one line of the stream
// (standard input by default); end of input counts as Cancel.
class StreamAccessPrompt : public AccessPrompt {
  public:
    explicit StreamAccessPrompt(std::FILE* stream = stdin) : m_stream(stream) {}
    bool Ask(std::string& text) override;

  private:
    std::FILE* m_stream;
};

// One line of a stream without its line end (LF, or CR LF). False at end of
// input with nothing read. The longest line taken is kMaxSecretLength bytes;
// a longer one is read to its end and refused.
bool ReadStreamLine(std::FILE* stream, std::string& out);

inline constexpr size_t kMaxSecretLength = 1024;

}  // namespace tav
