# Every dependency is a Debian package that scripts/setup installs; a missing one is named.
find_package(Threads REQUIRED)
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
  message(FATAL_ERROR "python3 not found: install the Debian package python3 (scripts/setup does)")
endif()

set(QIL_UCD_DIR /usr/share/unicode CACHE PATH "Unicode Character Database (Debian: unicode-data)")
if(NOT EXISTS ${QIL_UCD_DIR}/UnicodeData.txt)
  message(FATAL_ERROR "Unicode data not found in ${QIL_UCD_DIR}: install the Debian package "
                      "unicode-data (scripts/setup does)")
endif()

# The build machine's headers even in a cross build: Boost.JSON is header-only.
find_path(QIL_BOOST_JSON_INCLUDE boost/json/src.hpp NO_CMAKE_FIND_ROOT_PATH)
if(NOT QIL_BOOST_JSON_INCLUDE)
  message(FATAL_ERROR "Boost.JSON headers not found: install the Debian package "
                      "libboost-json1.81-dev (scripts/setup does)")
endif()
if(CMAKE_CROSSCOMPILING)
  # A folder holding only boost/, so the cross compiler never sees the build machine's other
  # headers (its C library's would shadow the target's).
  set(qil_boost_only ${CMAKE_BINARY_DIR}/boost-only)
  file(MAKE_DIRECTORY ${qil_boost_only})
  file(CREATE_LINK ${QIL_BOOST_JSON_INCLUDE}/boost ${qil_boost_only}/boost SYMBOLIC)
  set(qil_boost_json_include ${qil_boost_only})
else()
  set(qil_boost_json_include ${QIL_BOOST_JSON_INCLUDE})
endif()
add_library(qil::boost_json INTERFACE IMPORTED)
# Only the Boost headers, used header-only; SYSTEM keeps their warnings out of -Werror.
target_include_directories(qil::boost_json SYSTEM INTERFACE ${qil_boost_json_include})
target_compile_definitions(qil::boost_json INTERFACE BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)

add_library(qil::platform_libs INTERFACE IMPORTED)
if(WIN32)
  # All part of Windows itself.
  target_link_libraries(qil::platform_libs INTERFACE winhttp bcrypt shell32)
elseif(QIL_PORTABLE)
  include(${CMAKE_CURRENT_LIST_DIR}/Portable.cmake)
else()
  find_package(CURL QUIET)
  if(NOT CURL_FOUND)
    message(FATAL_ERROR "libcurl not found: install the Debian package libcurl4-openssl-dev "
                        "(scripts/setup does)")
  endif()
  find_package(OpenSSL QUIET COMPONENTS Crypto)
  if(NOT OpenSSL_FOUND)
    message(FATAL_ERROR "OpenSSL not found: install the Debian package libssl-dev "
                        "(scripts/setup does)")
  endif()
  target_link_libraries(qil::platform_libs INTERFACE CURL::libcurl OpenSSL::Crypto)
endif()

if(QIL_TESTS AND CMAKE_CROSSCOMPILING)
  # No GoogleTest for the target in Debian: it is built here from the source that Debian's
  # googletest package ships.
  set(QIL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source (Debian: googletest)")
  if(NOT EXISTS ${QIL_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest source not found in ${QIL_GTEST_SOURCE}: install the Debian "
                        "package googletest (scripts/setup does, through libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  # Its build defines the GTest:: names the tests link to.
  add_subdirectory(${QIL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    # Its code is not held to this project's warning rules.
    target_compile_options(${t} PRIVATE -w)
  endforeach()
elseif(QIL_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install the Debian packages libgtest-dev and "
                        "libgmock-dev (scripts/setup does)")
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
  endif()
  if(NOT HTTPLIB_FOUND)
    message(FATAL_ERROR "cpp-httplib not found: install the Debian packages pkg-config and "
                        "libcpp-httplib-dev (scripts/setup does)")
  endif()
  find_package(OpenSSL QUIET COMPONENTS SSL Crypto)
endif()
