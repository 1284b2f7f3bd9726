// The checkout the tests read their data from.
#pragma once

namespace qor::test
{
// The repository's root folder. It is compiled once per build folder, so the test objects themselves are the
// same in every checkout and the compiler cache serves them all.
const char* repository_root();
} // namespace qor::test
