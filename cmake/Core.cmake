# The core library: every source under src/ but main.cpp and the tests, with the platform files of
# the target (foo_posix.cpp or foo_win32.cpp beside the portable ones) and the Unicode tables
# generated from the Unicode Character Database. Every configuration builds it through here.

# The key of this platform's entry in a release's builds.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" qil_os)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" qil_arch)
if(qil_arch MATCHES "^(x86_64|amd64)$")
  set(qil_arch amd64)
elseif(qil_arch MATCHES "^(aarch64|arm64)$")
  set(qil_arch arm64)
endif()
set(QIL_BUILD_KEY "${qil_os}-${qil_arch}")

file(GLOB_RECURSE qil_all_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
if(WIN32)
  set(qil_other_platform "_(posix|curl|openssl)")
else()
  set(qil_other_platform "_(win32|winhttp|bcrypt)")
endif()

# qil_add_core(NAME): the static library NAME, for this project's version and platform.
function(qil_add_core name)
  set(sources ${qil_all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "${qil_other_platform}\\.cpp$")

  set(generated ${PROJECT_BINARY_DIR}/generated)
  set(gen ${PROJECT_SOURCE_DIR}/src/text/gen_unicode.py)
  add_custom_command(
    OUTPUT ${generated}/text/unicode_tables.inc
    COMMAND ${Python3_EXECUTABLE} ${gen} --ucd ${QIL_UCD_DIR}
            --out ${generated}/text/unicode_tables.inc
    DEPENDS ${gen} ${QIL_UCD_DIR}/UnicodeData.txt ${QIL_UCD_DIR}/CaseFolding.txt
            ${QIL_UCD_DIR}/PropList.txt
    COMMENT "Generating Unicode tables"
    VERBATIM)
  list(APPEND sources ${generated}/text/unicode_tables.inc)

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${generated})
  target_compile_definitions(${name} PUBLIC QIL_VERSION="${PROJECT_VERSION}"
                                            QIL_BUILD_KEY="${QIL_BUILD_KEY}")
  target_link_libraries(${name} PUBLIC qil::boost_json qil::platform_libs Threads::Threads)
endfunction()

