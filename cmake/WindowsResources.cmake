# Windows resources for the project's executables: the application manifest, version information
# from the project version and, where asked for, an icon. Does nothing on other platforms.
#
#   patcher_add_windows_resources(<target> <description> [ICON <file.ico>] [ROOM_FOR_NAMES])
#
# ROOM_FOR_NAMES: the strings that name the program (FileDescription, ProductName, FileVersion,
# ProductVersion, OriginalFilename) keep room after their text, zeros up to a fixed length, so that
# patchtool can write a patch's own name and version in their place without moving a byte.

# The characters each of those strings may hold, its terminator not counted.
set(PATCHER_RC_NAME_ROOM 127)
set(PATCHER_RC_VERSION_ROOM 31)

set(PATCHER_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources)
cmake_path(NORMAL_PATH PATCHER_RESOURCES_DIR)

if(WIN32)
    enable_language(RC)
endif()

# One node of the version information as words of the resource script: its length, its value's
# length, its type, its key and its value, then the nodes named in ARGN as children, each at a
# 4-byte boundary. Sets <name>_TEXT and <name>_LENGTH (in bytes) for the caller.
function(_patcher_version_node name key type value_length value_text value_bytes)
    string(LENGTH "${key}" key_chars)
    math(EXPR length "6 + 2 * ${key_chars} + 2")
    set(body "L\"${key}\", 0")
    math(EXPR misaligned "${length} % 4")
    if(misaligned)
        string(APPEND body ", 0")
        math(EXPR length "${length} + 2")
    endif()
    if(value_bytes GREATER 0)
        string(APPEND body ", ${value_text}")
        math(EXPR length "${length} + ${value_bytes}")
    endif()
    foreach(child IN LISTS ARGN)
        math(EXPR misaligned "${length} % 4")
        if(misaligned)
            string(APPEND body ", 0")
            math(EXPR length "${length} + 2")
        endif()
        string(APPEND body ",\n    ${${child}_TEXT}")
        math(EXPR length "${length} + ${${child}_LENGTH}")
    endforeach()
    set(${name}_TEXT "${length}, ${value_length}, ${type}, ${body}" PARENT_SCOPE)
    set(${name}_LENGTH ${length} PARENT_SCOPE)
endfunction()

# A string of the version information, `room` characters long (at least its text), zeros after
# the text.
function(_patcher_version_string name key value room)
    string(LENGTH "${value}" chars)
    if(room LESS chars)
        set(room ${chars})
    endif()
    set(text "L\"${value}\"")
    foreach(i RANGE ${chars} ${room})
        string(APPEND text ", 0")
    endforeach()
    math(EXPR words "${room} + 1")
    math(EXPR bytes "2 * ${words}")
    _patcher_version_node(node "${key}" 1 ${words} "${text}" ${bytes})
    set(${name}_TEXT "${node_TEXT}" PARENT_SCOPE)
    set(${name}_LENGTH ${node_LENGTH} PARENT_SCOPE)
endfunction()

function(patcher_add_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "ROOM_FOR_NAMES" "ICON" "")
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
    list(GET parts 0 major)
    list(GET parts 1 minor)
    list(GET parts 2 build)
    list(GET parts 3 revision)
    math(EXPR version_high "(${major} << 16) | ${minor}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR version_low "(${build} << 16) | ${revision}" OUTPUT_FORMAT HEXADECIMAL)

    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    set(name_room 0)
    set(version_room 0)
    if(arg_ROOM_FOR_NAMES)
        set(name_room ${PATCHER_RC_NAME_ROOM})
        set(version_room ${PATCHER_RC_VERSION_ROOM})
    endif()
    _patcher_version_string(description FileDescription "${description}" ${name_room})
    _patcher_version_string(file_version FileVersion "${PROJECT_VERSION}" ${version_room})
    _patcher_version_string(internal_name InternalName "${output_name}" 0)
    _patcher_version_string(file_name OriginalFilename "${output_name}${CMAKE_EXECUTABLE_SUFFIX}" ${name_room})
    _patcher_version_string(product_name ProductName "Patcher" ${name_room})
    _patcher_version_string(product_version ProductVersion "${PROJECT_VERSION}" ${version_room})
    # US English, Unicode.
    _patcher_version_node(table 040904B0 1 0 "" 0 description file_version internal_name file_name product_name
                          product_version)
    _patcher_version_node(strings StringFileInfo 1 0 "" 0 table)
    _patcher_version_node(translation Translation 0 4 "0x0409, 1200" 4)
    _patcher_version_node(variables VarFileInfo 1 0 "" 0 translation)
    # The fixed part: its signature and layout version, file and product version, the flags that
    # may be set (none is), Windows NT, an application.
    set(fixed "0xFEEF04BDL, 0x00010000L, ${version_high}L, ${version_low}L, ${version_high}L, ${version_low}L, "
              "0x3FL, 0L, 0x00040004L, 1L, 0L, 0L, 0L")
    string(JOIN "" fixed ${fixed})
    _patcher_version_node(version VS_VERSION_INFO 0 52 "${fixed}" 52 strings variables)
    set(PATCHER_RC_VERSION_INFO "${version_TEXT}")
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
