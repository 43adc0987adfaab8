// A password kept in a file every user can read is said once (stderr and the
// debug log) with the way to fix it; the connection is still used.
#include "app/file_bytes.h"
#include "app/file_readers.h"
#include "app/notice.h"
#include "records/connection.h"

namespace tav {

namespace {

// The first line of a connection file, bounded as the connection reads it.
std::string FirstLineOf(const std::string& path) {
    FileBytes bytes;
    if (!ReadRegularFile(path, 64 * 1024, bytes)) return {};
    std::string text(bytes.data.get(), bytes.size);
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string ExposedPasswordWarning(const std::string& value, const std::string& settingsFile) {
    const std::string fix = " Make it readable by its owner only (chmod 600 ";
    const std::string instead =
        "), or keep the password in $" + std::string(kRecordsPasswordVariable) + " or in the DSN instead.";
    if (!value.empty() && value[0] == '@') {
        const std::string file = value.substr(1);
        if (HasPassword(FirstLineOf(file)) && ReadableByEveryone(file))
            return "The records connection file " + file +
                   " holds a password and every user of this computer can read it." + fix + file + instead;
        return {};
    }
    if (!settingsFile.empty() && HasPassword(value) && ReadableByEveryone(settingsFile))
        return "The settings file " + settingsFile +
               " holds the records' password (RECORDS=...PWD=) and every user of this computer can read it." +
               fix + settingsFile + instead;
    return {};
}

void WarnOfExposedPassword(const std::string& value, const std::string& settingsFile) {
    if (const std::string warning = ExposedPasswordWarning(value, settingsFile); !warning.empty())
        Notice(warning);
}

}  // namespace tav
