# The key the console trusts: the public half of the agent's long-term signing
# key, as 128 hex digits (x then y). Without one, a throwaway development key
# pair is made inside this build tree: the console trusts its public half and
# the stand-in agent signs with its private half. No private key ever leaves
# the build tree.
set(VKT_TRUSTED_PUBKEY "" CACHE STRING
    "Agent signing public key, 128 hex digits (x then y); empty = throwaway dev key")

set(VKT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VKT_TRUSTED_KEY_HEADER ${VKT_GENERATED_DIR}/vkt_trusted_key.h)
file(MAKE_DIRECTORY ${VKT_GENERATED_DIR})

if(VKT_TRUSTED_PUBKEY)
  string(LENGTH "${VKT_TRUSTED_PUBKEY}" _len)
  if(NOT _len EQUAL 128 OR NOT VKT_TRUSTED_PUBKEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "VKT_TRUSTED_PUBKEY must be 128 hex digits (x then y)")
  endif()
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " VKT_TRUSTED_KEY_BYTES
         "${VKT_TRUSTED_PUBKEY}")
  file(CONFIGURE OUTPUT ${VKT_TRUSTED_KEY_HEADER} CONTENT
"#pragma once
// Set by the build (VKT_TRUSTED_PUBKEY).
static const unsigned char kVktTrustedKey[64] = {@VKT_TRUSTED_KEY_BYTES@};
" @ONLY)
  set(VKT_DEV_SIGN_KEY "" CACHE INTERNAL "Private half of the dev key; empty with a set key")
  add_custom_target(vkt_trusted_key)
  message(STATUS "Trusted agent key: ${VKT_TRUSTED_PUBKEY}")
else()
  set(VKT_DEV_SIGN_KEY ${CMAKE_BINARY_DIR}/devkey/vkt_dev_sign_key.pem
      CACHE INTERNAL "Private half of the dev key; empty with a set key")
  add_executable(vkt_devkeygen ${PROJECT_SOURCE_DIR}/tools/devkeygen.cpp
                               ${PROJECT_SOURCE_DIR}/tools/standin/StandinCrypto.cpp)
  target_include_directories(vkt_devkeygen PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vkt_devkeygen PRIVATE OpenSSL::Crypto)
  add_custom_command(
    OUTPUT ${VKT_TRUSTED_KEY_HEADER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/devkey
    COMMAND vkt_devkeygen ${VKT_DEV_SIGN_KEY} ${VKT_TRUSTED_KEY_HEADER}
    DEPENDS vkt_devkeygen
    COMMENT "Development key pair for the agent link"
    VERBATIM)
  add_custom_target(vkt_trusted_key DEPENDS ${VKT_TRUSTED_KEY_HEADER})
  message(STATUS "VKT_TRUSTED_PUBKEY is empty: this build trusts a throwaway development key "
                 "made in ${CMAKE_BINARY_DIR}/devkey (the stand-in agent signs with it); "
                 "such a console will not accept a real agent")
endif()
