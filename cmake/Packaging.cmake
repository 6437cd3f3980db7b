# The release package: a ZIP with the patcher, the companion tools that install themselves and a
# read-me for users (`cmake --build <build> --target package`).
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

# The read-me goes out with Windows line ends, which every Windows editor shows right.
set(user_readme ${CMAKE_CURRENT_LIST_DIR}/../docs/USER-README.txt)
cmake_path(NORMAL_PATH user_readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${user_readme})
file(READ ${user_readme} readme_text)
if(WIN32)
    string(REPLACE "\r\n" "\n" readme_text "${readme_text}")
    string(REPLACE "\n" "\r\n" readme_text "${readme_text}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/package/README.txt "${readme_text}")
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION ${PATCHER_INSTALL_DOCDIR})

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
# Every patch carries a copy of the patcher, so it goes out without debugging symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
