/*
 * Hands the arguments and standard streams to the renderer, then, once that has unwound, dies by
 * the signal that stopped it or returns its exit code.
 */
#include "Output.h"
#include "RenderTool.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;   // the parameter tree needs a message manager
    const int code = render::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                 &std::cin);
    if (const int signal = render::stoppedBy())
        render::dieBy(signal);
    return code;
}
