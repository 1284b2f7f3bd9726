// What the sanitizer's leak check leaves to CLucene: the library loses memory of its own on a refused writer (its
// lock), on an unreadable segments file, and in every flush that applies deletions (the segment readers it opens).
// Only allocations made inside the library match; what the engine allocates and loses is still reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libclucene-core.so\n";
}
