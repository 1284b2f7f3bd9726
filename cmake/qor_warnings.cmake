# The warnings that every target is built with, in the main build (g++) and the fuzz build (clang) alike.
# QOR_WERROR in the main build, and each fuzz program, make them errors. A sign change must be written out:
# g++ leaves it to -Wsign-conversion, clang's -Wconversion counts it already.
set(QOR_WARNING_FLAGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
# Under clang the sections' capability annotations are checked too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND QOR_WARNING_FLAGS -Wthread-safety)
endif()
