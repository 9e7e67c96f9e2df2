#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <string>
#include <vector>

// Where zarvo-render writes, and the rules that keep it from destroying
// anything the user did not ask it to replace.
namespace render
{
struct Target
{
    bool toStdout = false;   // "-" or a path that is this process's standard output
    juce::File file;         // the file to create or replace, when not toStdout
};

// Checks the output path before any work: it must not be one of `inputs`
// (also through links), a folder, a device or other non-regular file (other
// than standard output), write-protected, or in a folder that is missing or
// not writable. Throws std::runtime_error with the reason.
Target checkTarget(const std::string& path, const std::vector<std::string>& inputs);

// While it lives, SIGINT, SIGTERM and SIGHUP only raise a flag for the
// render loop, and SIGXFSZ is ignored so that a file size limit shows as a
// failed write. The previous handlers come back when it ends.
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
    static constexpr int kGuarded = 4;   // SIGINT, SIGTERM, SIGHUP, SIGXFSZ
    struct sigaction saved[kGuarded] {};
};
} // namespace render
