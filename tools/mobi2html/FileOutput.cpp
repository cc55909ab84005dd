/*
 * Creates folders and writes and removes files, reporting trouble in the first two as an Outcome.
 * A file is written under a scratch name, given its mode, closed and only then renamed;
 * SetScratchFile() knows the scratch name for just that time.
 */
#include "FileOutput.h"

#include "ToolProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

mode_t FileMode()
{
    // umask() tells the mask only by replacing it, so the old one is put back at once. A mask of
    // 022 gives mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // write() may take fewer bytes than asked, so the loop goes on with the remainder.
        data.remove_prefix(size_t(written));
    }
    return true;
}

Outcome WriteFailure(const std::string &name, int error)
{
    return Outcome::Failure("cannot write " + name + ": " + std::strerror(error));
}

} // namespace

Outcome MakeFolder(const std::string &folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // What counts is that the folder is there, so an existing one is a success.
    if (!std::filesystem::is_directory(folder))
        return Outcome::Failure("cannot create the folder: "
                                + (error ? error.message() : std::string("not a folder")));
    return Outcome::Success();
}

Outcome WriteFileAtomically(const std::string &folder, const std::string &name, std::string_view data)
{
    const std::string target = folder + "/" + name;
    std::string scratch = folder + "/." + name + ".XXXXXX";
    // mkstemp() fills in the X's in place and needs a writable, NUL-terminated buffer.
    std::vector<char> pattern(scratch.begin(), scratch.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return WriteFailure(name, errno);
    scratch = pattern.data();
    SetScratchFile(scratch.c_str());
    // mkstemp() creates the file for its owner alone; fchmod() widens that to the usual mode.
    bool ok = WriteAll(fd, data) && fchmod(fd, FileMode()) == 0;
    // Saved before close() can overwrite errno.
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(scratch.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok)
        unlink(scratch.c_str());
    SetScratchFile(nullptr);
    return ok ? Outcome::Success() : WriteFailure(name, error);
}

void RemoveFile(const std::string &folder, const std::string &name)
{
    unlink((folder + "/" + name).c_str());
}
