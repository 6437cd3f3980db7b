# Moves an executable's debugging information into a file beside it, <name>.debug, and strips the
# executable to exactly what ships: every patch is a copy of the patcher, so what the build leaves
# in bin/ is what the tests run, what the package holds and what patches carry. The executable keeps
# no link to the .debug file: on Windows the link is a section past the image that a signature or a
# container would have to follow. A debugger is given the .debug file by hand (gdb: symbol-file);
# on Linux the two share a build ID, which tells that they belong together.
#
#   patcher_split_debug_info(<target>)

function(patcher_split_debug_info target)
    # A debug build stays whole, for the sanitizers' reports and the debugger alike.
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        return()
    endif()
    if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
        message(FATAL_ERROR "patcher_split_debug_info: objcopy and strip are needed for ${target}")
    endif()
    set(executable $<TARGET_FILE:${target}>)
    set(debug_file $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${executable} ${debug_file}
                       # strip stamps the time of day into a PE header unless told a time.
                       COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_STRIP} --strip-all ${executable}
                       COMMENT "Moving the debugging information of ${target} into its .debug file"
                       VERBATIM)
endfunction()
