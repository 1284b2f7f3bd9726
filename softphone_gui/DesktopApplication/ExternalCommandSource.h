// The way external commands reach the running instance: the single-instance listener and the hand-over.
#pragma once

// The source of external commands; the application main makes it after the application object and destroys it
// before that object, on the main thread. It listens for nothing yet.
class ExternalCommandSource
{
public:
    ExternalCommandSource() = default;
    ExternalCommandSource(const ExternalCommandSource&) = delete;
    ExternalCommandSource& operator=(const ExternalCommandSource&) = delete;
};

// Hands the whole command line to the running instance's listener; nothing is sent yet.
void forwardCommandLine(int argc, char** argv);
