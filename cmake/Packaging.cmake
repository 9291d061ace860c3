# What `cmake --install` puts where, and the packages CPack makes from it: a .deb on Linux, a
# .zip on Windows. The version comes from project() in the root CMakeLists.txt, nowhere else.
include(GNUInstallDirs)

set(qil_man_page ${CMAKE_BINARY_DIR}/man/qil.1)

if(WIN32)
  # Everything at the top of the zip: the program and the PowerShell completion beside it.
  install(TARGETS qil RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/qil.ps1 DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
else()
  install(TARGETS qil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where each shell looks for completions that come with the system's packages.
  install(FILES ${CMAKE_SOURCE_DIR}/completions/qil.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qil)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/_qil
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/qil.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  # PowerShell has no system-wide completion folder: the user loads it from a profile.
  install(FILES ${CMAKE_SOURCE_DIR}/completions/qil.ps1
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qil/completions)

  # The hand-written page with this build's version on its title line.
  file(READ ${CMAKE_SOURCE_DIR}/man/qil.1 qil_man_text)
  string(REGEX REPLACE "\"qil [0-9][0-9.]*\"" "\"qil ${PROJECT_VERSION}\"" qil_man_text
                       "${qil_man_text}")
  file(WRITE ${qil_man_page}.tmp "${qil_man_text}")
  configure_file(${qil_man_page}.tmp ${qil_man_page} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/qil.1)
  # Compressed as Debian's packages carry man pages; -n keeps the bytes free of a time stamp.
  find_program(QIL_GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${qil_man_page}.gz
    COMMAND ${QIL_GZIP} -9nkf ${qil_man_page}
    DEPENDS ${qil_man_page}
    VERBATIM)
  add_custom_target(qil_man_page ALL DEPENDS ${qil_man_page}.gz)
  # cpack builds nothing itself: whoever builds just the program for it gets the page too.
  add_dependencies(qil qil_man_page)
  install(FILES ${qil_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(QIL_PACKAGE_CONTACT "qil developers" CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME qil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quillnest")
set(CPACK_PACKAGE_CONTACT "${QIL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client for the quillnest paste service")
set(CPACK_PACKAGE_DESCRIPTION
    "qil uploads files or piped text to quillnest as pastes, optionally end-to-end encrypted on\n"
    "the local computer, fetches them back, opens them in the browser, and lists or deletes the\n"
    "pastes of an account.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quillnest.com")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "qil-${PROJECT_VERSION}-${QIL_BUILD_KEY}")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The shared libraries the binary links (libcurl, libcrypto, the C++ runtime) decide Depends.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # HTTPS needs the CA bundle; the browser and clipboard hooks need one of these programs.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, xdg-utils")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wl-clipboard | xclip | xsel")
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "qil-${PROJECT_VERSION}-${QIL_BUILD_KEY}")
endif()

include(CPack)

# Completions, man page, install layout and the .deb, checked by a script against this tree.
if(QIL_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  foreach(suite Completion ManPage Install Deb)
    add_test(NAME packaging_${suite}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/packaging_test.py
                     --build ${CMAKE_BINARY_DIR} --version ${PROJECT_VERSION} ${suite})
    set_tests_properties(packaging_${suite} PROPERTIES LABELS packaging SKIP_RETURN_CODE 77
                                                        TIMEOUT 300)
  endforeach()
endif()
