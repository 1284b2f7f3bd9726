#include "ProgramMain.h"

// The process entry: the arguments stay the UTF-8 texts that the system hands over.
int main(int argc, char** argv)
{
    return programMain(argc, argv);
}
