# Lays out the R package in STAGE_DIR/talvo (cmake -P; called by the target
# r-package): the skeleton from r/, the library's sources from the list that
# the build wrote, every header of src/ and include/, and the object list in
# src/Makevars.in. Everything is copied, nothing linked, so the tarball made
# from it stands alone.
set(pkg ${STAGE_DIR}/talvo)
file(REMOVE_RECURSE ${pkg})
file(COPY ${SOURCE_DIR}/r/ DESTINATION ${pkg})

file(READ ${pkg}/DESCRIPTION.in description)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" description "${description}")
file(WRITE ${pkg}/DESCRIPTION "${description}")
file(REMOVE ${pkg}/DESCRIPTION.in)

set(lib_src ${SOURCE_DIR}/src)
file(STRINGS ${STAGE_DIR}/library-sources.txt sources)
set(objects "")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "\\.(c|cc|cpp)$")
    continue()
  endif()
  if(IS_ABSOLUTE "${source}")
    file(RELATIVE_PATH source ${lib_src} ${source})
  endif()
  if(source MATCHES "^\\.\\./")
    message(FATAL_ERROR "library source outside src/: ${source}")
  endif()
  get_filename_component(dir ${source} DIRECTORY)
  file(COPY ${lib_src}/${source} DESTINATION ${pkg}/src/${dir})
  string(REGEX REPLACE "\\.[a-z]+$" ".o" object ${source})
  string(APPEND objects " ${object}")
endforeach()
if(objects STREQUAL "")
  message(FATAL_ERROR "no library sources listed in ${STAGE_DIR}/library-sources.txt")
endif()

file(COPY ${lib_src}/ DESTINATION ${pkg}/src
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inc")
file(COPY ${SOURCE_DIR}/include/ DESTINATION ${pkg}/src/include
  FILES_MATCHING PATTERN "*.h")

file(READ ${pkg}/src/Makevars.in makevars)
string(REPLACE "@TALVO_OBJECTS@" "${objects}" makevars "${makevars}")
file(WRITE ${pkg}/src/Makevars.in "${makevars}")
