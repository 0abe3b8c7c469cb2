# Where the release site is, fixed at build time.
#
# Every build knows one release host (LUMIVANE_RELEASE_HOST) and nothing at run time can
# change it. Only a build with LUMIVANE_DEV_SITE (the `dev` and `asan` presets) also maps
# that host to a loopback address, fixed here, and to a port, which such a build takes at
# run time from the environment variable LUMIVANE_DEV_SITE_PORT, else from the cache
# variable of that name, its default (src/updates/dev_site.h): the tests and the demo each
# serve on a free port of their own. It also trusts one extra CA that is made here, at
# configure time, inside the build tree. The URLs stay the release URLs: the local site
# presents a certificate for the release host signed by that CA.
#
# Results:
#   ${CMAKE_BINARY_DIR}/generated/updates/site_build.h   included by src/updates
#   target lumivane_dev_site (dev builds only): the server's certificate and key files, for
#   the local release site and the tests.
#   LUMIVANE_DEV_SITE_DIR (dev builds only): the folder of the CA and the certificates.
#
# A Windows dev build (the `windows` preset) uses the address and port in its own way:
# WinHTTP asks there for a tunnel to the release host, as it asks a proxy (the local release
# site's --tunnel), and checks the site's certificate itself, so the CA must be trusted by
# the Windows it runs on (the tests add it to their own Wine prefix).

if(NOT LUMIVANE_RELEASE_HOST MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
  message(FATAL_ERROR "LUMIVANE_RELEASE_HOST must be a lower-case DNS host name, not '${LUMIVANE_RELEASE_HOST}'")
endif()

set(LUMIVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(LUMIVANE_SITE_HOST "${LUMIVANE_RELEASE_HOST}")
set(LUMIVANE_SITE_DEV_BLOCK "")

if(LUMIVANE_DEV_SITE)
  set(LUMIVANE_DEV_SITE_ADDRESS "127.0.0.1" CACHE STRING "Loopback address the release host connects to (dev builds)")
  set(LUMIVANE_DEV_SITE_PORT "24443" CACHE STRING
      "Port the release host connects to when the environment names none in LUMIVANE_DEV_SITE_PORT (dev builds)")
  if(NOT LUMIVANE_DEV_SITE_ADDRESS MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "LUMIVANE_DEV_SITE_ADDRESS must be a loopback address 127.x.y.z")
  endif()
  if(NOT LUMIVANE_DEV_SITE_PORT MATCHES "^[1-9][0-9]*$" OR LUMIVANE_DEV_SITE_PORT GREATER 65535)
    message(FATAL_ERROR "LUMIVANE_DEV_SITE_PORT must be a port number")
  endif()

  find_program(LUMIVANE_OPENSSL_COMMAND openssl REQUIRED)
  set(pki ${CMAKE_BINARY_DIR}/dev-site)
  set(LUMIVANE_DEV_SITE_DIR ${pki})
  file(MAKE_DIRECTORY ${pki})

  function(lumivane_openssl)
    execute_process(COMMAND ${LUMIVANE_OPENSSL_COMMAND} ${ARGN}
                    WORKING_DIRECTORY ${pki} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "openssl ${ARGN} failed: ${errors}")
    endif()
  endfunction()

  # A leaf certificate for HOST signed by the key pair CA (ca.pem/ca.key), or self-signed
  # when CA is empty.
  function(lumivane_leaf_cert name host ca)
    file(WRITE ${pki}/${name}.ext
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature\n"
      "extendedKeyUsage=serverAuth\n"
      "subjectAltName=DNS:${host}\n"
      "subjectKeyIdentifier=hash\n"
      "authorityKeyIdentifier=keyid\n")
    lumivane_openssl(req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                     -keyout ${name}.key -out ${name}.csr -subj "/CN=${host}")
    if(ca)
      lumivane_openssl(x509 -req -in ${name}.csr -CA ${ca}.pem -CAkey ${ca}.key -CAcreateserial
                       -days 3650 -extfile ${name}.ext -out ${name}.pem)
    else()
      lumivane_openssl(x509 -req -in ${name}.csr -signkey ${name}.key
                       -days 3650 -extfile ${name}.ext -out ${name}.pem)
    endif()
    file(REMOVE ${pki}/${name}.csr ${pki}/${name}.ext)
  endfunction()

  # The CA and certificates are made once per build tree and again when the host changes.
  set(stamp "host=${LUMIVANE_RELEASE_HOST}")
  set(old_stamp "")
  if(EXISTS ${pki}/stamp.txt)
    file(READ ${pki}/stamp.txt old_stamp)
  endif()
  set(needed ca.pem ca.key server.pem server.key untrusted.pem untrusted.key wrong-host.pem wrong-host.key)
  set(complete TRUE)
  foreach(f ${needed})
    if(NOT EXISTS ${pki}/${f})
      set(complete FALSE)
    endif()
  endforeach()
  if(NOT complete OR NOT old_stamp STREQUAL stamp)
    message(STATUS "Making the dev release site's CA and certificate for ${LUMIVANE_RELEASE_HOST}")
    lumivane_openssl(req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                     -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Lumivane dev release CA"
                     -addext "basicConstraints=critical,CA:TRUE"
                     -addext "keyUsage=critical,keyCertSign,cRLSign")
    lumivane_leaf_cert(server "${LUMIVANE_RELEASE_HOST}" ca)
    # For the tests of certificate checking: the release host's name without the dev CA's
    # signature, and the dev CA's signature on another name.
    lumivane_leaf_cert(untrusted "${LUMIVANE_RELEASE_HOST}" "")
    lumivane_leaf_cert(wrong-host "other.${LUMIVANE_RELEASE_HOST}" ca)
    file(WRITE ${pki}/stamp.txt "${stamp}")
  endif()

  file(READ ${pki}/ca.pem LUMIVANE_DEV_CA_PEM)
  string(STRIP "${LUMIVANE_DEV_CA_PEM}" LUMIVANE_DEV_CA_PEM)
  set(LUMIVANE_SITE_DEV_BLOCK
"
// Dev build: the release host connects to the local release site, whose certificate is
// signed by this build's own CA, trusted in addition to the system's.
#define LUMIVANE_DEV_SITE 1
#define LUMIVANE_DEV_SITE_ADDRESS \"${LUMIVANE_DEV_SITE_ADDRESS}\"
#define LUMIVANE_DEV_SITE_DEFAULT_PORT ${LUMIVANE_DEV_SITE_PORT}
namespace lumivane::dev_site {
inline constexpr char CA_PEM[] = R\"PEM(${LUMIVANE_DEV_CA_PEM}
)PEM\";
}
")

  add_library(lumivane_dev_site INTERFACE)
  target_compile_definitions(lumivane_dev_site INTERFACE
    LUMIVANE_DEV_SERVER_CERT="${pki}/server.pem"
    LUMIVANE_DEV_SERVER_KEY="${pki}/server.key"
    LUMIVANE_DEV_UNTRUSTED_CERT="${pki}/untrusted.pem"
    LUMIVANE_DEV_UNTRUSTED_KEY="${pki}/untrusted.key"
    LUMIVANE_DEV_WRONG_HOST_CERT="${pki}/wrong-host.pem"
    LUMIVANE_DEV_WRONG_HOST_KEY="${pki}/wrong-host.key"
    LUMIVANE_DEV_CA_CERT="${pki}/ca.pem")
  message(STATUS "Dev release site: ${LUMIVANE_RELEASE_HOST}:443 connects to ${LUMIVANE_DEV_SITE_ADDRESS}, port \$LUMIVANE_DEV_SITE_PORT or ${LUMIVANE_DEV_SITE_PORT}")
endif()

file(CONFIGURE OUTPUT ${LUMIVANE_GENERATED_DIR}/updates/site_build.h CONTENT
"#pragma once
// Generated at configure time from the build's settings; not to be edited.
#define LUMIVANE_RELEASE_HOST \"@LUMIVANE_SITE_HOST@\"
@LUMIVANE_SITE_DEV_BLOCK@" @ONLY)
