# The release package: a ZIP for Windows, a tar.gz elsewhere, with the patcher, the companion tools
# that install themselves (on Linux with patchtool's man page and bash completion), a read-me for
# users, patchtool's JSON contract, the file formats, the licence and the third-party notices
# (`cpack --preset <platform>`, or `cmake --build <build> --target package`).
#
# Executables install into PATCHER_INSTALL_BINDIR:
#   install(TARGETS <target> RUNTIME DESTINATION ${PATCHER_INSTALL_BINDIR})

if(WIN32)
    # Users unpack the ZIP and find everything side by side.
    set(PATCHER_INSTALL_BINDIR .)
    set(PATCHER_INSTALL_DOCDIR .)
else()
    include(GNUInstallDirs)
    set(PATCHER_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(PATCHER_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

# The texts that go out with the executables: the read-me for users, the documents for scripts and
# other programs, the project's licence and the notices of the code by others that the executables
# contain. On Windows they get the .txt suffix (in place of .md) and Windows line ends, so that a
# double click opens them in any editor.
function(patcher_install_text source name)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} NORMALIZE)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    if(WIN32)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        string(REGEX REPLACE "\\.md$" "" name ${name})
        if(NOT name MATCHES "\\.txt$")
            string(APPEND name .txt)
        endif()
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/package/${name} "${text}")
    install(FILES ${CMAKE_BINARY_DIR}/package/${name} DESTINATION ${PATCHER_INSTALL_DOCDIR})
endfunction()

# Each package speaks of its own platform: .exe files and double-clicking, or ./patch, the
# execute bit and / paths.
if(WIN32)
    patcher_install_text(docs/USER-README-Windows.txt README.txt)
else()
    patcher_install_text(docs/USER-README-Linux.txt README.txt)
endif()
patcher_install_text(docs/json.md JSON-CONTRACT.md)
patcher_install_text(docs/formats.md FILE-FORMATS.md)
patcher_install_text(LICENSE LICENSE)
patcher_install_text(THIRD-PARTY-NOTICES THIRD-PARTY-NOTICES)

set(CPACK_PACKAGE_NAME patcher)
set(CPACK_PACKAGE_VENDOR "Patcher")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME patcher-${PROJECT_VERSION}-windows-x64)
else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME patcher-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The executables are stripped when they are built (cmake/DebugInfo.cmake): the package holds the
# very files the tests ran, so stripping them again here could only make them differ.
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
