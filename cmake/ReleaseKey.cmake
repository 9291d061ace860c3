# Signed builds: a release public key (ECDSA P-256, PEM) compiled into qil makes `qil update`
# install only downloads signed with its private key. Without one, the SHA-256 digest of the
# release record is the only check.
set(QIL_RELEASE_PUBLIC_KEY "" CACHE FILEPATH
    "PEM file with the release public key (ECDSA P-256); empty: updates are not signature-checked")

# The key's uncompressed point as a C initializer list ("0x04,0x..."), read with the openssl
# program (the build machine's, also in a cross build).
function(qil_release_key_initializer pem out_var)
  if(NOT EXISTS "${pem}")
    message(FATAL_ERROR "release public key ${pem} not found")
  endif()
  find_program(QIL_OPENSSL_PROGRAM openssl NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QIL_OPENSSL_PROGRAM)
    message(FATAL_ERROR "openssl not found: install the Debian package openssl "
                        "(scripts/setup does)")
  endif()
  set(der ${CMAKE_BINARY_DIR}/release-key.der)
  execute_process(
    COMMAND ${QIL_OPENSSL_PROGRAM} pkey -pubin -in ${pem} -outform DER -out ${der}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${pem} is no public key in PEM form: ${err}")
  endif()
  file(READ ${der} hex HEX)
  file(REMOVE ${der})
  # Every P-256 SubjectPublicKeyInfo starts alike; the 65 bytes after it are the point.
  set(prefix 3059301306072a8648ce3d020106082a8648ce3d030107034200)
  string(LENGTH "${hex}" len)
  string(SUBSTRING "${hex}" 0 52 head)
  if(NOT len EQUAL 182 OR NOT head STREQUAL prefix)
    message(FATAL_ERROR "${pem} is not an ECDSA P-256 public key")
  endif()
  string(SUBSTRING "${hex}" 52 130 point)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${point}")
  string(REGEX REPLACE ",$" "" bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pem})
endfunction()

function(qil_use_release_key target pem)
  qil_release_key_initializer(${pem} bytes)
  target_compile_definitions(${target} PRIVATE QIL_RELEASE_KEY=${bytes})
endfunction()

if(QIL_RELEASE_PUBLIC_KEY)
  qil_use_release_key(qil ${QIL_RELEASE_PUBLIC_KEY})
endif()

if(QIL_TESTS)
  # The same program checking the test fixtures' key, for the signed-update tests.
  add_executable(qil_signed_test src/main.cpp)
  target_link_libraries(qil_signed_test PRIVATE qilcore)
  set_target_properties(qil_signed_test PROPERTIES OUTPUT_NAME qil
                                                   RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/signed)
  qil_use_release_key(qil_signed_test ${CMAKE_SOURCE_DIR}/tests/fixtures/release-key/public.pem)
endif()
