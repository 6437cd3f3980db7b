# Builds the Linux release package with CPack, unpacks it and checks what it holds: the
# executables, stripped and byte for byte those the build left in BUILT (the ones the tests ran),
# patchtool's man page and bash completion, the read-me (the Linux one), patchtool's JSON contract,
# the file formats, the licence and the third-party notices.
#   cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake> -DOBJDUMP=<objdump> -DWORK=<folder> -DBUILT=<folder>
#         -P CheckPackage.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${WORK} OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed")
endif()
file(GLOB packages ${WORK}/*.tar.gz)
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one tar.gz in ${WORK}, found ${count}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${packages} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${packages}")
endif()

# Everything sits in one folder named like the package.
get_filename_component(top ${packages} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top ${top})
file(GLOB outside RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
if(NOT outside STREQUAL top)
    message(FATAL_ERROR "the package should hold the one folder ${top}, holds: ${outside}")
endif()
set(root ${WORK}/unpacked/${top})
file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
message(STATUS "package holds: ${files}")

set(failures)
foreach(needed bin/patcher bin/patchtool share/doc/patcher/README.txt share/doc/patcher/LICENSE
               share/doc/patcher/THIRD-PARTY-NOTICES share/doc/patcher/JSON-CONTRACT.md
               share/doc/patcher/FILE-FORMATS.md share/man/man1/patchtool.1
               share/bash-completion/completions/patchtool)
    if(NOT needed IN_LIST files)
        list(APPEND failures "${needed} is missing")
    endif()
endforeach()
foreach(name IN LISTS files)
    if(name MATCHES "^bin/")
        execute_process(COMMAND ${OBJDUMP} -h ${root}/${name} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
        if(NOT result EQUAL 0 OR sections MATCHES "\\.debug_")
            list(APPEND failures "${name} is not a stripped executable")
        endif()
        get_filename_component(program ${name} NAME)
        file(SHA256 ${root}/${name} packed)
        file(SHA256 ${BUILT}/${program} tested)
        if(NOT packed STREQUAL tested)
            list(APPEND failures "${name} is not the ${program} that the build made and the tests ran")
        endif()
    elseif(name MATCHES "\\.debug$")
        list(APPEND failures "${name}: debugging information does not go out to users")
    endif()
endforeach()
if(EXISTS ${root}/share/doc/patcher/THIRD-PARTY-NOTICES)
    file(READ ${root}/share/doc/patcher/THIRD-PARTY-NOTICES notices)
    if(NOT notices MATCHES "GCC Runtime Library Exception")
        list(APPEND failures "THIRD-PARTY-NOTICES does not cover the C++ runtime")
    endif()
    if(NOT notices MATCHES "xxHash")
        list(APPEND failures "THIRD-PARTY-NOTICES does not cover the compiled-in hash")
    endif()
    if(NOT notices MATCHES "zlib licence")
        list(APPEND failures "THIRD-PARTY-NOTICES does not cover zlib, which patchtool links")
    endif()
endif()

# The read-me is this platform's: ./patch and the execute bit, never .exe files or double-clicking.
if(EXISTS ${root}/share/doc/patcher/README.txt)
    file(READ ${root}/share/doc/patcher/README.txt readme)
    foreach(word "./patch" "chmod +x" "takes no options" "Press Any Key")
        string(FIND "${readme}" "${word}" at)
        if(at EQUAL -1)
            list(APPEND failures "README.txt does not mention ${word}")
        endif()
    endforeach()
    foreach(word "double-click" "C:\\" "command prompt")
        string(FIND "${readme}" "${word}" at)
        if(NOT at EQUAL -1)
            list(APPEND failures "README.txt is not the Linux read-me: it mentions ${word}")
        endif()
    endforeach()
endif()
# Each document with a word it must hold: a man page of patchtool, the contract's schema, the
# container's and the backup's magic.
foreach(page_word "share/man/man1/patchtool.1|patchtool" "share/bash-completion/completions/patchtool|patchtool"
                  "share/doc/patcher/JSON-CONTRACT.md|\"schema\": 1" "share/doc/patcher/FILE-FORMATS.md|PATCHSUM"
                  "share/doc/patcher/FILE-FORMATS.md|PTBACKUP")
    string(REPLACE "|" ";" page_word "${page_word}")
    list(GET page_word 0 page)
    list(GET page_word 1 word)
    if(EXISTS ${root}/${page})
        file(READ ${root}/${page} text)
        string(FIND "${text}" "${word}" at)
        if(at EQUAL -1)
            list(APPEND failures "${page} does not hold ${word}")
        endif()
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" failures)
    message(FATAL_ERROR "${failures}")
endif()
