// What the sanitizer's leak check leaves to CLucene, for the one source of each program that includes this: the
// library loses memory of its own in every added document of more than six fields, on a refused writer (its lock),
// on an unreadable segments file, in every flush that applies deletions (the segment readers it opens) and in the
// analyzer's saved streams once a reader has opened. Only allocations made inside the library match; what the
// engine allocates and loses is still reported.
#pragma once

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libclucene-core.so\n";
}
