#pragma once

#include <csignal>
#include <string>
#include <vector>

// Where zarvo-render writes, and the rules that keep it from destroying
// anything the user did not ask it to replace.
namespace render
{
struct Target
{
    int stream = -1;      // a descriptor to stream into ("-", /dev/stdout, /dev/fd/N), or -1 for a file
    std::string path;     // the file to create or replace, links followed, when not a stream
};

// Resolves and checks the output before any work. "-", /dev/stdout,
// /dev/stderr and /dev/fd/N (or /proc/self/fd/N) stream into that
// descriptor, as does a path naming the same pipe or device as standard
// output. Otherwise links are followed to the file they name, which must not
// be one of `inputs`, a folder, a device or other non-regular file, or
// write-protected, and must lie in a folder that exists and can be written.
// An existing file is only replaced when it is empty or audio that
// zarvo-render wrote, unless `force`. Throws std::runtime_error with the reason.
Target checkTarget(const std::string& path, const std::vector<std::string>& inputs, bool force);

// The name zarvo-render writes its files under, with its version.
const std::string& softwareName();

// A render's own scratch file beside the target, which only a finished
// render renames into place; destroying it unfinished removes it. A fatal
// signal removes it too.
class ScratchFile
{
public:
    explicit ScratchFile(const std::string& target);   // throws std::runtime_error
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int descriptor() const { return fd; }
    // Closes it, gives it the permissions a new file (or the one replaced)
    // would have and renames it over the target. Throws std::runtime_error.
    void commit();

private:
    std::string target, path;
    int fd = -1;
};

// While it lives, every signal that would end the process ends the render
// cleanly: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and the rest only raise
// a flag for the render loop (which removes its scratch file and then lets
// the caller die by the same signal), while crashes remove the scratch file
// and die at once. Signals ignored at start (nohup) stay ignored. SIGPIPE
// and SIGXFSZ are ignored, so that a reader going away or a file size limit
// shows as a failed write. The previous handlers come back when it ends.
class SignalGuard
{
public:
    SignalGuard();
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // The signal that asked the render to stop, or 0.
    static int caught();

private:
    std::vector<std::pair<int, struct sigaction>> saved;
};

// Ends the process by `signal` with its default action, as a shell expects
// of a program stopped by it; returns only where it stays ignored.
void dieBy(int signal);
} // namespace render
