# Installation: the program and the reader of its binary records, the
# static library with its header, the shared C interface with its header, a
# CMake package (find_package(quorl) gives quorl::quorl and
# quorl::quorl_shared), pkg-config files (quorl, quorl-c), the man page and
# the documents it points at.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(quorl_core PROPERTIES EXPORT_NAME quorl)

install(TARGETS quorl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The man page's examples pipe the binary module into this reader.
if(TARGET quorl_read_binary)
  install(TARGETS quorl_read_binary RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS quorl_core EXPORT quorlTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quorl.h
              ${PROJECT_BINARY_DIR}/include/quorl_version.h
              ${PROJECT_SOURCE_DIR}/include/quorl_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The shared C interface, libquorl.so.1 with its links (quorl::quorl_shared,
# and quorl-c.pc below).
if(TARGET quorl_shared)
  set_target_properties(quorl_shared PROPERTIES EXPORT_NAME quorl_shared)
  # (On Windows: libquorl.dll beside the programs, its import library
  # libquorl.dll.a in lib/.)
  install(TARGETS quorl_shared EXPORT quorlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

set(QUORL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorl)
install(EXPORT quorlTargets NAMESPACE quorl:: FILE quorlTargets.cmake
  DESTINATION ${QUORL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quorlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorlConfig.cmake
  INSTALL_DESTINATION ${QUORL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorlConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorlConfig.cmake
              ${PROJECT_BINARY_DIR}/quorlConfigVersion.cmake
  DESTINATION ${QUORL_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so that the tree
# can be installed with "cmake --install --prefix" anywhere.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUORL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QUORL_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
       "/prefix")
  string(REGEX REPLACE "/$" "" QUORL_PC_UP "${QUORL_PC_UP}")
  set(QUORL_PC_PREFIX "\${pcfiledir}/${QUORL_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QUORL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QUORL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorl.pc.in
  ${PROJECT_BINARY_DIR}/quorl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorl.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET quorl_shared)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quorl-c.pc.in
    ${PROJECT_BINARY_DIR}/quorl-c.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/quorl-c.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/doc/quorl.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# share/doc/quorl/: the documents that the man page names.
install(FILES ${PROJECT_SOURCE_DIR}/doc/api.md
              ${PROJECT_SOURCE_DIR}/doc/binary-format.md
              ${PROJECT_SOURCE_DIR}/doc/index.md
              ${PROJECT_SOURCE_DIR}/doc/output-fields.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
