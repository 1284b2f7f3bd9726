/*
 * Runs all tests and returns the runner's result as exit code.
 */
#include "qor_test_main.h"

int main(int argc, char** argv)
{
    return qor_test::run_all_tests(argc, argv);
}
