# Writes the build identity header: the build settings handed in, the source revision, the first seven
# hexadecimal digits of the commit, or "0000000" without git or a repository, and the date of the build in the
# preprocessor's form ("Nov  8 2023", English month, the day padded with a space), read at every build.
set(REVISION "0000000")

if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
    # No optional locks: a build must never hold the index lock a commit needs.
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" --no-optional-locks rev-parse --short=7 HEAD
        WORKING_DIRECTORY "${SOURCE_DIR}"
        OUTPUT_VARIABLE commit
        RESULT_VARIABLE commit_result
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    string(TOLOWER "${commit}" commit)
    if(commit_result EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
        string(SUBSTRING "${commit}" 0 7 REVISION)
    endif()
endif()

string(TIMESTAMP build_month "%b" UTC)
string(TIMESTAMP build_day "%d" UTC)
string(TIMESTAMP build_year "%Y" UTC)
string(REGEX REPLACE "^0" " " build_day "${build_day}")
set(BUILD_DATE "${build_month} ${build_day} ${build_year}")

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
