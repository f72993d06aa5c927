# Lays out the R package in STAGE_DIR/talvo (cmake -P; called by the target
# r-package): the skeleton from r/, the library's sources from the list that
# the build wrote, every header of src/ and include/, the data layer's
# sources and headers in src/datalayer/, the bundled fileset, and the object
# lists in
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
set(object_rules "")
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
  # A rule of its own, so that the optimisation the library is built with
  # comes after R's CXXFLAGS on the command line (see r/src/Makevars.in).
  if(source MATCHES "\\.c$")
    set(compile "$(CC) $(ALL_CPPFLAGS) $(ALL_CFLAGS)")
  else()
    set(compile "$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS)")
  endif()
  string(APPEND object_rules "${object}: ${source}\n\t${compile} $(TALVO_OPTIMIZE) -c ${source} -o ${object}\n")
endforeach()
if(objects STREQUAL "")
  message(FATAL_ERROR "no library sources listed in ${STAGE_DIR}/library-sources.txt")
endif()

file(COPY ${lib_src}/ DESTINATION ${pkg}/src
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inc")
file(COPY ${SOURCE_DIR}/include/ DESTINATION ${pkg}/src/include
  FILES_MATCHING PATTERN "*.h")

# The data layer: its sources and every header into src/datalayer/, in the
# same folders. Its objects get rules of their own too, with its own folder
# first among the include folders (its api/ and the library's must not be
# mistaken for each other).
set(data_src ${SOURCE_DIR}/datalayer)
file(STRINGS ${STAGE_DIR}/datalayer-sources.txt data_sources)
set(data_objects "")
foreach(source IN LISTS data_sources)
  if(NOT source MATCHES "\\.(c|cc|cpp)$")
    continue()
  endif()
  if(IS_ABSOLUTE "${source}")
    file(RELATIVE_PATH source ${data_src} ${source})
  endif()
  if(source MATCHES "^\\.\\./")
    message(FATAL_ERROR "data layer source outside datalayer/: ${source}")
  endif()
  get_filename_component(dir ${source} DIRECTORY)
  file(COPY ${data_src}/${source} DESTINATION ${pkg}/src/datalayer/${dir})
  string(REGEX REPLACE "\\.[a-z]+$" ".o" object ${source})
  string(APPEND data_objects " datalayer/${object}")
  if(source MATCHES "\\.c$")
    set(compile "$(CC) -Idatalayer $(ALL_CPPFLAGS) $(ALL_CFLAGS) $(TALVO_OPTIMIZE_C)")
  else()
    set(compile "$(CXX) -Idatalayer $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) $(TALVO_OPTIMIZE)")
  endif()
  string(APPEND object_rules "datalayer/${object}: datalayer/${source}\n\t${compile} -c datalayer/${source} -o datalayer/${object}\n")
endforeach()
if(data_objects STREQUAL "")
  message(FATAL_ERROR "no data layer sources listed in ${STAGE_DIR}/datalayer-sources.txt")
endif()
file(COPY ${data_src}/ DESTINATION ${pkg}/src/datalayer
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inc")
file(REMOVE_RECURSE ${pkg}/src/datalayer/bench)

# The bundled fileset, for examples and tests: system.file("extdata", ...).
file(GLOB fileset ${SOURCE_DIR}/data/hapmap-ceu-yri-chr22.*)
file(COPY ${fileset} DESTINATION ${pkg}/inst/extdata)

file(READ ${pkg}/src/Makevars.in makevars)
string(REPLACE "@TALVO_OBJECTS@" "${objects}" makevars "${makevars}")
string(REPLACE "@TALVO_DATA_OBJECTS@" "${data_objects}" makevars "${makevars}")
string(REPLACE "@TALVO_OBJECT_RULES@" "${object_rules}" makevars "${makevars}")
file(WRITE ${pkg}/src/Makevars.in "${makevars}")
