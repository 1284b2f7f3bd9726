// What the sanitizers leave to CLucene, for the one source of each program that includes this: the
// library loses memory of its own in every added document of more than six fields, on a refused writer (its lock),
// on an unreadable segments file, in every flush that applies deletions (the segment readers it opens) and in the
// analyzer's saved streams once a reader has opened. Only allocations made inside the library match; what the
// engine allocates and loses is still reported. The thread checker leaves it the mutex its writer destroys while
// holding it, on the one thread that uses the writer; and since the library keeps more of its mutexes locked on one
// thread than the checker's lock-order tracking holds (64, where it stops the program), that tracking is off in a
// program that includes this (the index's own test programs); races are still reported.
#pragma once

// A program that needs more suppressions names their lines here before including this.
#ifndef QOR_TEST_PROGRAM_LEAKS
#define QOR_TEST_PROGRAM_LEAKS ""
#endif

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libclucene-core.so\n" QOR_TEST_PROGRAM_LEAKS;
}

extern "C" const char* __tsan_default_suppressions()
{
    return "mutex:libclucene-shared.so\n";
}

extern "C" const char* __tsan_default_options()
{
    return "detect_deadlocks=0";
}
