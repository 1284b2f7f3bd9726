// The test console for developers and testers: the menu before the application starts and its main test console.
#pragma once

// The console menu on standard input and output: prints the build's version line, then reads one command a line
// until "quit", "return", an empty line or the end of the input. Returns 1 for "quit", otherwise the result of the last
// test console that ran (0 when none ran); 0 lets the application start. On the program's first thread or, after
// "cmd", on the "CommandConsole" thread; both read the same standard input.
int consoleLoop(int argc, char** argv);
// The main test console: version identifiers, the working folder, the log's route to the console, the application on
// a thread, the web test window and the capture-source settings. Returns 0 at "return", an empty line or the end of
// the input. On the thread of the console menu.
int cmd_main(int argc, char** argv);
