#include "Softphone/Softphone_ConsoleLoop.h"

#include "VoiceUnit/LinuxAudioUnit.h"

#include <string>

namespace
{
// The next line without its end; false at the end of the input.
bool readLine(std::FILE* input, std::string& line)
{
    line.clear();
    int c = 0;
    while ((c = std::fgetc(input)) != EOF && c != '\n')
        line.push_back(char(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return c != EOF || !line.empty();
}
} // namespace

void Softphone::consoleLoop(std::FILE* input, std::FILE* output)
{
    for (std::string line; readLine(input, line) && line != "q";) {
        if (line == "audio")
            LinuxAudioUnit::consoleLoop(input, output);
    }
}
