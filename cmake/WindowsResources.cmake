# Windows resources for the project's executables: the application manifest, version information
# from the project version and, where asked for, an icon. Does nothing on other platforms.
#
#   patcher_add_windows_resources(<target> <description> [ICON <file.ico>])

set(PATCHER_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources)
cmake_path(NORMAL_PATH PATCHER_RESOURCES_DIR)

if(WIN32)
    enable_language(RC)
endif()

function(patcher_add_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "ICON" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "patcher_add_windows_resources: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()

    # The four numeric parts of a Windows version; parts the project version leaves out are 0.
    set(parts)
    foreach(part MAJOR MINOR PATCH TWEAK)
        if("${PROJECT_VERSION_${part}}" STREQUAL "")
            list(APPEND parts 0)
        else()
            list(APPEND parts ${PROJECT_VERSION_${part}})
        endif()
    endforeach()
    list(JOIN parts "," PATCHER_RC_VERSION_COMMAS)

    set(PATCHER_RC_DESCRIPTION "${description}")
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    set(PATCHER_RC_NAME ${output_name})
    set(PATCHER_RC_FILENAME ${output_name}${CMAKE_EXECUTABLE_SUFFIX})
    set(PATCHER_RC_MANIFEST ${PATCHER_RESOURCES_DIR}/patcher.manifest)
    set(depends ${PATCHER_RC_MANIFEST})
    if(arg_ICON)
        cmake_path(ABSOLUTE_PATH arg_ICON BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        set(PATCHER_RC_ICON "1 ICON \"${arg_ICON}\"")
        list(APPEND depends ${arg_ICON})
    else()
        set(PATCHER_RC_ICON "")
    endif()

    set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
    configure_file(${PATCHER_RESOURCES_DIR}/windows.rc.in ${rc_file} @ONLY)
    # windres reports no dependencies, so name the files the script pulls in.
    set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS "${depends}")

    # An object library keeps the C++ compile options of the target away from windres, and its
    # object is linked in whole (from a static library nothing would pull it in).
    add_library(${target}_resources OBJECT ${rc_file})
    target_link_libraries(${target} PRIVATE ${target}_resources)

    # For the tests that read the resources back from every executable.
    set_property(GLOBAL APPEND PROPERTY PATCHER_RESOURCE_TARGETS ${target})
    set_property(TARGET ${target} PROPERTY PATCHER_ICON "${arg_ICON}")
endfunction()
