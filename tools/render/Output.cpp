/*
 * Decides where a render may write, keeps unfinished output away from the target and turns signals
 * into an orderly stop. checkTarget comes first and yields either a descriptor to stream into or a
 * path with its links followed; for a path, a ScratchFile gathers the bytes and commit() renames
 * it into place. The handlers share file-scope state with ScratchFile, SignalGuard and dieBy, so
 * one scratch file and one guard are tracked at a time. dieBy looks at what the last guard noted
 * about ignored signals.
 */
#include "Output.h"

#include "AudioFile.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
constexpr int kMostLinks = 40;            // as the kernel's own limit on a path's links
constexpr size_t kHeadBytes = 65536;      // enough to reach the writer's name in any file we write
const char* const kWriterName = "zarvo-render";

volatile std::sig_atomic_t caughtSignal = 0;
uint64_t ignoredAtStart = 0;   // bit s: signal s was ignored when the render began

// The scratch file a crash removes: a path kept where a signal handler may read it.
volatile std::sig_atomic_t scratchKept = 0;
char scratchPath[PATH_MAX + 1];

extern "C" void onStopSignal(int number)
{
    // The first signal wins, so the process later dies by the one that began the stop.
    if (caughtSignal == 0)
        caughtSignal = number;
}

extern "C" void onCrash(int number)
{
    // A crash handler may only call async-signal-safe functions, as unlink, signal and raise are.
    if (scratchKept != 0)
        ::unlink(scratchPath);
    ::signal(number, SIG_DFL);
    ::raise(number);   // delivered, by the default action, as the handler returns
}

bool isCrash(int s)
{
    return s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL || s == SIGABRT || s == SIGSYS || s == SIGTRAP;
}

// Signals whose default action is not to end the process.
bool isHarmless(int s)
{
    // SIGKILL does end the process, but neither it nor SIGSTOP can be caught, so both are passed
    // over too.
    return s == SIGKILL || s == SIGSTOP || s == SIGCHLD || s == SIGCONT || s == SIGURG || s == SIGWINCH || s == SIGTSTP
           || s == SIGTTIN || s == SIGTTOU;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device, so both must match; this also recognises
    // hard links.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Root may write anything, yet replacing a file that nobody may write is
// still a surprise, as rm and cp treat it.
bool writeProtected(const std::string& path, const struct stat& info)
{
    // access() lets root write whatever the mode, so the bits decide here: 0444 is protected, 0644
    // is not.
    if (::geteuid() == 0)
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return ::access(path.c_str(), W_OK) != 0;
}

// The descriptor a path names by itself: "-", /dev/stdout, /dev/stderr,
// /dev/fd/N or /proc/self/fd/N; otherwise -1.
int namedDescriptor(const std::string& path)
{
    if (path == "-" || path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    // At most eight digits are taken, so stoi cannot overflow: "/dev/fd/3" gives 3, "/dev/fd/3x"
    // gives -1.
    for (const std::string prefix : { "/dev/fd/", "/proc/self/fd/" })
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0
            && path.find_first_not_of("0123456789", prefix.size()) == std::string::npos && path.size() - prefix.size() < 9)
            return std::stoi(path.substr(prefix.size()));
    return -1;
}

Target streamTo(int fd)
{
    if (::fcntl(fd, F_GETFD) == -1)
        throw std::runtime_error("cannot write to descriptor " + std::to_string(fd) + ": it is not open");
    if (::isatty(fd) == 1)
        throw std::runtime_error("will not write audio to a terminal (redirect it, or give -o a file name)");
    return { fd, {} };
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // For "/song.wav" the part before the slash is empty, yet the folder is the root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows the links in the path's last part to the name a write would
// create or replace; a dangling link names the file to create.
std::string followLinks(std::string path, int& stream)
{
    for (int hops = 0;; ++hops)
    {
        // Asked again at every hop, since a link may lead to /dev/stdout; the descriptor then goes
        // out through stream and the path is empty.
        if ((stream = namedDescriptor(path)) >= 0)
            return {};
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        // Forty links are followed before this gives up, which also ends a loop such as a -> b ->
        // a.
        if (hops == kMostLinks)
            throw std::runtime_error("cannot write " + path + ": too many levels of links");
        char named[PATH_MAX + 1];
        const ssize_t n = ::readlink(path.c_str(), named, PATH_MAX);
        if (n <= 0)
            return path;
        const std::string next(named, static_cast<size_t>(n));
        // A relative link counts from the folder that holds it: /a/b pointing to ../c becomes
        // /a/../c.
        path = next[0] == '/' ? next : folderOf(path) + "/" + next;
    }
}

std::string firstBytes(const std::string& path)
{
    std::string head(kHeadBytes, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::read(fd, head.data(), head.size()) : 0;
    if (fd >= 0)
        ::close(fd);
    // A file that cannot be opened or read yields an empty text, like an empty file.
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}
} // namespace

const std::string& softwareName()
{
    static const std::string name = std::string(kWriterName) + " " + JucePlugin_VersionString;
    return name;
}

Target checkTarget(const std::string& given, const std::vector<std::string>& inputs, bool force)
{
    if (const int fd = namedDescriptor(given); fd >= 0)
        return streamTo(fd);
    struct stat info {}, out {};
    // A regular file is left out even if standard output is redirected to it: it still has to pass
    // the checks below.
    if (::stat(given.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && ::fstat(STDOUT_FILENO, &out) == 0 && sameFile(info, out))
        return streamTo(STDOUT_FILENO);

    int stream = -1;
    // Made absolute first, so that folderOf finds a slash in it.
    const std::string path =
        followLinks(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(given)).getFullPathName().toStdString(), stream);
    if (stream >= 0)
        return streamTo(stream);

    if (::stat(path.c_str(), &info) == 0)
    {
        for (const auto& input : inputs)
        {
            struct stat in {};
            // Stands outside the force test, so --force does not allow writing over an input.
            if (!input.empty() && input != "-" && ::stat(input.c_str(), &in) == 0 && sameFile(info, in))
                throw std::runtime_error("will not write over the input file " + input);
        }
        if (S_ISDIR(info.st_mode))
            throw std::runtime_error("cannot write " + given + ": it is a folder");
        if (!S_ISREG(info.st_mode))
            throw std::runtime_error("cannot write " + given + ": it is not a regular file (use -o - for standard output)");
        if (writeProtected(path, info))
            throw std::runtime_error("cannot replace " + given + ": it is write-protected");
        if (!force && info.st_size > 0)
        {
            const std::string head = firstBytes(path);
            if (isMidiFile(head))
                throw std::runtime_error("will not replace " + given + ": it is a Standard MIDI File (--force replaces it)");
            if (!isAudioWrittenBy(head, kWriterName))
                throw std::runtime_error("will not replace " + given + ": zarvo-render did not write it (--force replaces it)");
        }
    }

    const std::string folder = folderOf(path);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0)
        throw std::runtime_error("cannot write " + given + ": no such folder " + folder);
    if (!S_ISDIR(folderInfo.st_mode))
        throw std::runtime_error("cannot write " + given + ": " + folder + " is not a folder");
    // The scratch file and the rename change the folder, so its permissions count as well as the
    // file's.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw std::runtime_error("cannot write " + given + ": no permission to write in " + folder);
    return { -1, path };
}

ScratchFile::ScratchFile(const std::string& targetPath) : target(targetPath)
{
    // Each render has a scratch file of its own: two renders to one name
    // never write into each other's.
    const auto slash = target.rfind('/');
    std::string name = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX.partial";
    // The 8 is the length of ".partial", which stays while the X's are filled in. Being in the
    // target's folder keeps the later rename within one file system.
    fd = ::mkostemps(name.data(), 8, O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
    path = name;
    if (path.size() <= PATH_MAX)
    {
        // The whole path is copied before the flag goes up, so a crash in between cannot unlink a
        // half-copied name.
        std::memcpy(scratchPath, path.c_str(), path.size() + 1);
        scratchKept = 1;
    }
}

ScratchFile::~ScratchFile()
{
    scratchKept = 0;
    if (fd >= 0)
        ::close(fd);
    if (!path.empty())
        ::unlink(path.c_str());
}

void ScratchFile::commit()
{
    struct stat old {};
    mode_t mode;
    // mkostemps creates the file for its owner alone, so the mode is set here: the old file's, or
    // with a umask of 022, 0666 & ~022 = 0644.
    if (::stat(target.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    else
    {
        // The umask can only be read by setting it, so it is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    auto fail = [&](const char* step) { throw std::runtime_error(std::string(step) + " " + target + " failed: " + std::strerror(errno)); };
    // The data is flushed to disk before the rename, so the target's name is not given to bytes
    // still waiting to be written.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        fail("writing");
    const int closing = ::close(fd);
    // Cleared whatever close() returned, so that the destructor does not close the same number
    // again.
    fd = -1;
    if (closing != 0)
        fail("writing");
    if (::rename(path.c_str(), target.c_str()) != 0)
        fail("renaming the finished file to");
    scratchKept = 0;
    // With the path empty the destructor removes nothing; a throw before this point leaves it set,
    // and the scratch file is unlinked.
    path.clear();
}

SignalGuard::SignalGuard()
{
    caughtSignal = 0;
    ignoredAtStart = 0;
    for (int s = 1; s < NSIG; ++s)
    {
        struct sigaction previous {};
        // The query also fails for signal numbers the C library keeps for itself, which are then
        // left alone.
        if (isHarmless(s) || ::sigaction(s, nullptr, &previous) != 0)
            continue;
        const bool ignored = previous.sa_handler == SIG_IGN;
        // The mask has bits 0 to 63, and shifting by 64 would be undefined.
        if (ignored && s < 64)
            ignoredAtStart |= uint64_t(1) << s;
        const bool fails = s == SIGPIPE || s == SIGXFSZ;
        if (ignored && !fails)
            continue;   // nohup and the like asked for this one to be ignored
        struct sigaction action {};
        action.sa_handler = fails ? SIG_IGN : isCrash(s) ? onCrash : onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;   // no restart: a write into a stalled pipe must give way
        if (::sigaction(s, &action, nullptr) == 0)
            saved.emplace_back(s, previous);
    }
}

SignalGuard::~SignalGuard()
{
    // Only handlers that were really replaced are in the list.
    for (const auto& [s, previous] : saved)
        ::sigaction(s, &previous, nullptr);
}

int SignalGuard::caught()
{
    return caughtSignal;
}

void dieBy(int signal)
{
    if (signal < 64 && (ignoredAtStart & (uint64_t(1) << signal)) != 0)
        return;
    ::signal(signal, SIG_DFL);
    // A blocked signal would stay pending after raise(), so it is unblocked first.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}
} // namespace render
