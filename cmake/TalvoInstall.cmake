# Install layout (GNUInstallDirs): the library, its header, a CMake package
# (find_package(talvo CONFIG) gives the target talvo::talvo) and a pkg-config
# file, both of which give programs that link the library a run path to its
# folder (talvo.pc.in says why). Nothing of the internal libraries is
# installed: talvo.so is complete.
include(CMakePackageConfigHelpers)

set(TALVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/talvo)

install(TARGETS talvo EXPORT talvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/talvo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT talvoTargets NAMESPACE talvo:: DESTINATION ${TALVO_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/talvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/talvoConfig.cmake
  INSTALL_DESTINATION ${TALVO_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
# 0.x: a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/talvoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/talvoConfig.cmake
              ${PROJECT_BINARY_DIR}/talvoConfigVersion.cmake
  DESTINATION ${TALVO_CMAKE_DIR})

# pkg-config: paths relative to the .pc file itself, so the installed tree
# can be moved (or installed with --prefix) and still be found.
set(TALVO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${TALVO_PC_DIR}")
  set(TALVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH TALVO_PC_UP "/prefix/${TALVO_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" TALVO_PC_UP "${TALVO_PC_UP}")
  set(TALVO_PC_PREFIX "\${pcfiledir}/${TALVO_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TALVO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TALVO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/talvo.pc.in ${PROJECT_BINARY_DIR}/talvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/talvo.pc DESTINATION ${TALVO_PC_DIR})
