#pragma once
// Line reader shared by the container and HEX readers. A line ends at a line
// feed; a carriage return directly before it is not part of the line; the
// last line needs no line end. A line over kMaxLineLength characters is
// reported as such as soon as it is seen, without reading the rest of it.
#include <fstream>
#include <string>

#include "image/fw_file_info.h"

namespace tav {

class LineReader {
  public:
    enum Status { kLine, kEnd, kTooLong };

    explicit LineReader(const std::string& path) : m_file(path, std::ios::in | std::ios::binary) {}

    bool IsOpen() const { return m_file.is_open(); }

    Status Next(std::string& line) {
        line.clear();
        std::streambuf* buffer = m_file.rdbuf();
        using Traits = std::streambuf::traits_type;
        Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) return kEnd;
        while (!Traits::eq_int_type(c, Traits::eof()) && c != '\n') {
            line.push_back(Traits::to_char_type(c));
            // One more than the limit may still be a carriage return before the line feed.
            if (line.size() > kMaxLineLength + 1) return kTooLong;
            c = buffer->sbumpc();
        }
        if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        return line.size() > kMaxLineLength ? kTooLong : kLine;
    }

  private:
    std::ifstream m_file;
};

}  // namespace tav
