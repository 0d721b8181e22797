# Release packages with CPack (scripts/release runs it): a .tar.gz of the
# installed tree for Linux, a .zip for Windows, and a Debian package, each
# named for its platform: quorl-VERSION-linux-x86_64.tar.gz,
# quorl-VERSION-linux-aarch64.tar.gz, quorl-VERSION-windows-x86_64.zip,
# quorl_VERSION_amd64.deb, quorl_VERSION_arm64.deb.
set(CPACK_PACKAGE_NAME quorl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The quorl developers")
set(CPACK_PACKAGE_CONTACT "The quorl developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "exact star ratings and performance points of osu! maps")
set(CPACK_PACKAGE_DESCRIPTION
    "quorl rates osu! beatmaps (standard and taiko): star ratings and the pp
of a play, to the bit, from the command line (quorl, quorl-batch) or
through its C library (libquorl).")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(QUORL_PACKAGE_PLATFORM windows-x86_64)
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}"
         QUORL_PACKAGE_PLATFORM)
  set(CPACK_GENERATOR TGZ DEB)
endif()
set(CPACK_PACKAGE_FILE_NAME quorl-${PROJECT_VERSION}-${QUORL_PACKAGE_PLATFORM})

# Debian: installed under /usr; the programs are static, the shared library
# needs the C and C++ runtimes.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# ldconfig runs after the shared library comes and goes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)

include(CPack)
