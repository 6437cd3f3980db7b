# Moves an executable's debugging information into a file beside it, <name>.debug, and strips the
# executable, which keeps a link to that file so that a debugger still finds it. For the patcher:
# every patch is a copy of it, so what the build leaves in bin/ is what patches carry.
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
                       COMMAND ${CMAKE_STRIP} --strip-all ${executable}
                       COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug_file} ${executable}
                       COMMENT "Moving the debugging information of ${target} into its .debug file"
                       VERBATIM)
endfunction()
