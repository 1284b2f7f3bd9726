// The application's interactive console menu over a text input and output.
#pragma once

#include <cstdio>

namespace Softphone
{
// Reads menu commands line by line until "q" or the end of the input: "audio" runs the audio console and the menu
// goes on when it returns. On the thread that calls it.
void consoleLoop(std::FILE* input = stdin, std::FILE* output = stdout);
} // namespace Softphone
