# Checks that EXECUTABLE carries neither debugging sections, symbols nor a link to its debugging
# information (on Windows a section past the image), and that DEBUG_FILE holds what was taken out.
#   cmake -DOBJDUMP=<objdump> -DEXECUTABLE=<file> -DDEBUG_FILE=<file> -P CheckStripped.cmake

cmake_minimum_required(VERSION 3.25)

function(sections_and_symbols file out)
    execute_process(COMMAND ${OBJDUMP} -h -t ${file} OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} cannot read ${file}: ${errors}")
    endif()
    set(${out} "${listing}" PARENT_SCOPE)
endfunction()

sections_and_symbols(${EXECUTABLE} shipped)
if(shipped MATCHES "\\.debug_[a-z]+")
    message(FATAL_ERROR "${EXECUTABLE} carries debugging sections (${CMAKE_MATCH_0})")
endif()
if(NOT shipped MATCHES "SYMBOL TABLE:\r?\nno symbols")
    message(FATAL_ERROR "${EXECUTABLE} carries a symbol table")
endif()
if(shipped MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "${EXECUTABLE} links to its debugging information")
endif()

sections_and_symbols(${DEBUG_FILE} kept)
if(NOT kept MATCHES "\\.debug_info" OR kept MATCHES "SYMBOL TABLE:\r?\nno symbols")
    message(FATAL_ERROR "${DEBUG_FILE} lacks the debugging information or the symbols")
endif()
