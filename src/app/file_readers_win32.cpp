/*
 * Answers false for every path without looking at the file.
 */
#include "app/file_readers.h"

namespace tav {

bool ReadableByEveryone(const std::string&) {
    return false;
}

}  // namespace tav
