#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// zarvo-render: renders a MIDI file (or a built-in demo phrase) through the
// real plug-in processor into a WAV file. Kept apart from main() so the tests
// can drive it with argument lists.
namespace render
{
// Runs the command with its arguments (without the program name). Returns the
// process exit code: 0 on success, 1 on a failure, 2 on a usage error, 128
// plus the signal's number when a signal (or, as SIGPIPE, a reader going
// away) stopped it. `out` receives the WAV data when the output is "-" and
// the summary lines otherwise (std::cout stands for the process's standard
// output itself, streamed into as the render goes); `err` the messages; `in`
// a song given as "-". A progress bar is drawn on `err` only when
// `errIsTerminal`.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal = false,
        std::istream* in = nullptr);

// The signal that stopped the last run, or 0: the program then dies by it,
// as shells expect (a loop over songs stops at Ctrl-C).
int stoppedBy();
} // namespace render
