# The portable Linux build: one fully static executable (-static-pie) that runs on any
# distribution, even in an empty root. libcurl is built here from Debian's curl source (Debian's
# libcurl.a needs GSS-API, p11-kit and SASL, which have no static archives), HTTP only, with
# c-ares for name lookups (a static glibc cannot load the host's NSS modules) and OpenSSL and
# zlib linked in statically.
set(QIL_CURL_SOURCE_ROOT ${CMAKE_BINARY_DIR}/curl-source CACHE PATH
    "Where scripts/fetch-curl-source puts Debian's curl source")
set(QIL_CURL_PREFIX "" CACHE PATH
    "Where the static libcurl is installed; one that is there already is reused, not rebuilt")

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "the portable build is for Linux")
endif()
if(QIL_TESTS)
  message(FATAL_ERROR "the portable build makes the program only: add -DQIL_TESTS=OFF (the "
                      "end-to-end suite of a test build runs it through QIL_BINARY)")
endif()

set(qil_static_libs)
foreach(name cares ssl crypto z)
  find_library(QIL_STATIC_${name} NAMES lib${name}.a)
  if(NOT QIL_STATIC_${name})
    if(CMAKE_CROSSCOMPILING)
      message(FATAL_ERROR "lib${name}.a not found for ${CMAKE_LIBRARY_ARCHITECTURE}: install the "
                          "Debian packages libc-ares-dev, libssl-dev and zlib1g-dev of that "
                          "architecture (scripts/release does for linux-arm64)")
    endif()
    message(FATAL_ERROR "lib${name}.a not found: install the Debian packages libc-ares-dev, "
                        "libssl-dev and zlib1g-dev (scripts/setup does)")
  endif()
  list(APPEND qil_static_libs ${QIL_STATIC_${name}})
endforeach()

if(QIL_CURL_PREFIX AND EXISTS ${QIL_CURL_PREFIX}/lib/libcurl.a)
  set(qil_curl_prefix ${QIL_CURL_PREFIX})
  add_custom_target(qil_curl)
else()
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-curl-source ${QIL_CURL_SOURCE_ROOT}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not fetch Debian's curl source (scripts/fetch-curl-source)")
  endif()
  set(qil_curl_prefix ${CMAKE_BINARY_DIR}/curl)
  if(QIL_CURL_PREFIX)
    set(qil_curl_prefix ${QIL_CURL_PREFIX})
  endif()
  include(ExternalProject)
  set(qil_curl_launchers)
  foreach(lang C)
    if(CMAKE_${lang}_COMPILER_LAUNCHER)
      list(APPEND qil_curl_launchers -DCMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
  # A cross build makes libcurl with the same toolchain, so it finds the target's libraries.
  set(qil_curl_toolchain)
  if(CMAKE_TOOLCHAIN_FILE)
    get_filename_component(qil_toolchain_file ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE
                           BASE_DIR ${CMAKE_BINARY_DIR})
    # What curl learns natively by running a test program, which it skips in a cross build:
    # poll() works, and /dev/urandom is there, on every Linux.
    list(APPEND qil_curl_toolchain -DCMAKE_TOOLCHAIN_FILE=${qil_toolchain_file}
         -DHAVE_POLL_FINE=1 -DRANDOM_FILE=/dev/urandom)
  endif()
  ExternalProject_Add(qil_curl
    SOURCE_DIR ${QIL_CURL_SOURCE_ROOT}/curl
    BINARY_DIR ${CMAKE_BINARY_DIR}/curl-build
    INSTALL_DIR ${qil_curl_prefix}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_LIBDIR=lib
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_POSITION_INDEPENDENT_CODE=ON
      ${qil_curl_toolchain}
      ${qil_curl_launchers}
      -DBUILD_SHARED_LIBS=OFF
      -DBUILD_CURL_EXE=OFF
      -DBUILD_TESTING=OFF
      -DENABLE_MANUAL=OFF
      -DCURL_ENABLE_EXPORT_TARGET=ON
      -DHTTP_ONLY=ON
      -DCURL_USE_OPENSSL=ON
      -DOPENSSL_USE_STATIC_LIBS=ON
      # The archives found here, so curl's checks link what qil links (in a cross build, the
      # build machine's would be found first).
      -DOPENSSL_SSL_LIBRARY=${QIL_STATIC_ssl}
      -DOPENSSL_CRYPTO_LIBRARY=${QIL_STATIC_crypto}
      -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
      -DENABLE_ARES=ON
      -DCARES_LIBRARY=${QIL_STATIC_cares}
      -DZLIB_LIBRARY=${QIL_STATIC_z}
      -DCURL_BROTLI=OFF
      -DCURL_ZSTD=OFF
      -DUSE_NGHTTP2=OFF
      -DUSE_LIBIDN2=OFF
      -DCURL_USE_LIBPSL=OFF
      -DCURL_USE_LIBSSH2=OFF
      -DCURL_USE_LIBSSH=OFF
      -DCURL_USE_GSSAPI=OFF
      -DCURL_DISABLE_LDAP=ON
      -DCURL_DISABLE_LDAPS=ON
      -DCURL_CA_BUNDLE=none
      -DCURL_CA_PATH=none
      -DCURL_CA_FALLBACK=OFF
    BUILD_BYPRODUCTS ${qil_curl_prefix}/lib/libcurl.a
    USES_TERMINAL_BUILD ON)
endif()

file(MAKE_DIRECTORY ${qil_curl_prefix}/include)
add_library(qil::static_curl STATIC IMPORTED)
set_target_properties(qil::static_curl PROPERTIES
  IMPORTED_LOCATION ${qil_curl_prefix}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${qil_curl_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
add_dependencies(qil::static_curl qil_curl)
# libcurl's own needs first, then what qil's crypto seam uses of libcrypto.
target_link_libraries(qil::platform_libs INTERFACE qil::static_curl ${qil_static_libs}
                                                   ${CMAKE_DL_LIBS})
target_compile_definitions(qil::platform_libs INTERFACE QIL_CA_SEARCH)
add_link_options(-static-pie)
