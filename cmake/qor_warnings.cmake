# The warnings that every target is built with, in the main build (g++) and the fuzz build (clang) alike.
# QOR_WERROR in the main build, and each fuzz program, make them errors.
set(QOR_WARNING_FLAGS -Wall -Wextra -Wconversion -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
# clang's -Wconversion also counts sign changes, which g++ leaves to -Wsign-conversion.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND QOR_WARNING_FLAGS -Wno-sign-conversion)
endif()
