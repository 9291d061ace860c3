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

find_path(QIL_BOOST_JSON_INCLUDE boost/json/src.hpp)
if(NOT QIL_BOOST_JSON_INCLUDE)
  message(FATAL_ERROR "Boost.JSON headers not found: install the Debian package "
                      "libboost-json1.81-dev (scripts/setup does)")
endif()
add_library(qil::boost_json INTERFACE IMPORTED)
# Only the Boost headers, used header-only; SYSTEM keeps their warnings out of -Werror.
target_include_directories(qil::boost_json SYSTEM INTERFACE ${QIL_BOOST_JSON_INCLUDE})
target_compile_definitions(qil::boost_json INTERFACE BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)

add_library(qil::platform_libs INTERFACE IMPORTED)
if(NOT WIN32)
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

if(QIL_TESTS)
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
