# Writes the build revision header: the short commit, "-dirty" when the work
# tree differs from it, or "unknown" without git or a repository.
set(REVISION "unknown")

if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD
        WORKING_DIRECTORY "${SOURCE_DIR}"
        OUTPUT_VARIABLE commit
        RESULT_VARIABLE commit_result
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    if(commit_result EQUAL 0 AND commit)
        set(REVISION "${commit}")
        # No optional locks: a build must never hold the index lock a commit needs.
        execute_process(
            COMMAND "${GIT_EXECUTABLE}" --no-optional-locks status --porcelain
            WORKING_DIRECTORY "${SOURCE_DIR}"
            OUTPUT_VARIABLE changes
            RESULT_VARIABLE status_result
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
        if(status_result EQUAL 0 AND changes)
            string(APPEND REVISION "-dirty")
        endif()
    endif()
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
