#include "Output.h"

#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGXFSZ };
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void onSignal(int number)
{
    caughtSignal = number;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Root may write anything, yet replacing a file that nobody may write is
// still a surprise, as rm and cp treat it.
bool writeProtected(const std::string& path, const struct stat& info)
{
    if (::geteuid() == 0)
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return ::access(path.c_str(), W_OK) != 0;
}
} // namespace

Target checkTarget(const std::string& path, const std::vector<std::string>& inputs)
{
    Target target;
    struct stat info {}, out {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (path == "-" || (exists && ::fstat(STDOUT_FILENO, &out) == 0 && sameFile(info, out) && !S_ISREG(info.st_mode)))
    {
        target.toStdout = true;
        return target;
    }

    target.file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (exists)
    {
        for (const auto& input : inputs)
        {
            struct stat in {};
            if (!input.empty() && ::stat(input.c_str(), &in) == 0 && sameFile(info, in))
                throw std::runtime_error("will not write over the input file " + input);
        }
        if (S_ISDIR(info.st_mode))
            throw std::runtime_error("cannot write " + path + ": it is a folder");
        if (!S_ISREG(info.st_mode))
            throw std::runtime_error("cannot write " + path + ": it is not a regular file (use -o - for standard output)");
        if (writeProtected(path, info))
            throw std::runtime_error("cannot replace " + path + ": it is write-protected");
    }

    const juce::File folder = target.file.getParentDirectory();
    const std::string folderName = folder.getFullPathName().toStdString();
    if (!folder.exists())
        throw std::runtime_error("cannot write " + path + ": no such folder " + folderName);
    if (!folder.isDirectory())
        throw std::runtime_error("cannot write " + path + ": " + folderName + " is not a folder");
    if (::access(folderName.c_str(), W_OK | X_OK) != 0)
        throw std::runtime_error("cannot write " + path + ": no permission to write in " + folderName);
    return target;
}

SignalGuard::SignalGuard()
{
    static_assert(std::size(kSignals) == kGuarded, "one saved handler per guarded signal");
    caughtSignal = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i)
    {
        struct sigaction action {};
        action.sa_handler = kSignals[i] == SIGXFSZ ? SIG_IGN : onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &saved[i]);
    }
}

SignalGuard::~SignalGuard()
{
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &saved[i], nullptr);
}

int SignalGuard::caught()
{
    return caughtSignal;
}
} // namespace render
