# Target r-package: the R package's source tarball talvo_<version>.tar.gz in
# the build folder. The tarball is self-contained: the package skeleton in r/
# plus copies of the library's sources, as the build lists them for talvo and
# talvo_core (so fast paths added later come along) and for talvo_packed
# (the data layer's counting bodies), and every header; the
# data layer's sources from datalayer/ (as its build lists them for
# talvo_data_core), and the bundled fileset of data/.
find_program(TALVO_R_COMMAND R)
set(TALVO_R_STAGE ${PROJECT_BINARY_DIR}/r-package)
file(GENERATE OUTPUT ${TALVO_R_STAGE}/library-sources.txt CONTENT
  "$<JOIN:$<TARGET_PROPERTY:talvo,SOURCES>;$<TARGET_PROPERTY:talvo_core,SOURCES>;$<TARGET_PROPERTY:talvo_packed,SOURCES>,\n>\n")
# The data layer's sources (relative to datalayer/ or absolute), compiled
# into the package DLL.
file(GENERATE OUTPUT ${TALVO_R_STAGE}/datalayer-sources.txt CONTENT
  "$<JOIN:$<TARGET_PROPERTY:talvo_data_core,SOURCES>,\n>\n")

if(TALVO_R_COMMAND)
  set(build_tarball ${TALVO_R_COMMAND} CMD build --no-manual ${TALVO_R_STAGE}/talvo)
else()
  set(build_tarball ${CMAKE_COMMAND} -E false)
  message(STATUS "R not found: target r-package needs it (apt-get install -y r-base-dev)")
endif()
add_custom_target(r-package
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DSTAGE_DIR=${TALVO_R_STAGE} -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_CURRENT_LIST_DIR}/StageRPackage.cmake
  COMMAND ${build_tarball}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "R source package talvo_${PROJECT_VERSION}.tar.gz"
  VERBATIM)
