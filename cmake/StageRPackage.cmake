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

# stage_sources(LIST FROM INTO FIRST_FLAGS OBJECTS [LAST_FLAGS]): copies every C/C++ source
# named in the file LIST (paths relative to the folder FROM, or absolute
# below it) to src/INTO/ of the package, in the same folders, sets OBJECTS
# to their object files and adds a rule per object to object_rules: a rule
# of its own, so that the optimisation the libraries are built with comes
# after R's CXXFLAGS on the command line (see r/src/Makevars.in), and so
# that FIRST_FLAGS come before the package's own include folders and
# LAST_FLAGS after R's own flags.
set(object_rules "")
function(stage_sources list from into first_flags objects_var)
  set(last_flags "${ARGN}")
  if(NOT last_flags STREQUAL "")
    set(last_flags " ${last_flags}")
  endif()
  file(STRINGS ${list} sources)
  set(objects "")
  set(rules "${object_rules}")
  set(at "${into}")
  if(NOT at STREQUAL "")
    set(at "${at}/")
  endif()
  if(NOT first_flags STREQUAL "")
    set(first_flags " ${first_flags}")
  endif()
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(c|cc|cpp)$")
      continue()
    endif()
    if(IS_ABSOLUTE "${source}")
      file(RELATIVE_PATH source ${from} ${source})
    endif()
    if(source MATCHES "^\\.\\./")
      message(FATAL_ERROR "source outside ${from}: ${source}")
    endif()
    get_filename_component(dir ${source} DIRECTORY)
    file(COPY ${from}/${source} DESTINATION ${pkg}/src/${at}${dir})
    string(REGEX REPLACE "\\.[a-z]+$" ".o" object ${at}${source})
    string(APPEND objects " ${object}")
    if(source MATCHES "\\.c$")
      set(compile "$(CC)${first_flags} $(ALL_CPPFLAGS) $(ALL_CFLAGS) $(TALVO_OPTIMIZE_C)${last_flags}")
    else()
      set(compile "$(CXX)${first_flags} $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) $(TALVO_OPTIMIZE)${last_flags}")
    endif()
    string(APPEND rules "${object}: ${at}${source}\n\t${compile} -c ${at}${source} -o ${object}\n")
  endforeach()
  if(objects STREQUAL "")
    message(FATAL_ERROR "no sources listed in ${list}")
  endif()
  set(${objects_var} "${objects}" PARENT_SCOPE)
  set(object_rules "${rules}" PARENT_SCOPE)
endfunction()

set(lib_src ${SOURCE_DIR}/src)
# Line tables only (-g1) for the C++ of the library and the data layer (R
# compiles with -g): their full debug information would make the package's
# DLL several times larger.
stage_sources(${STAGE_DIR}/library-sources.txt ${lib_src} "" "" objects "$(TALVO_DEBUG)")

file(COPY ${lib_src}/ DESTINATION ${pkg}/src
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inc")
file(COPY ${SOURCE_DIR}/include/ DESTINATION ${pkg}/src/include
  FILES_MATCHING PATTERN "*.h")

# The data layer: its sources and every header into src/datalayer/, in the
# same folders, its own folder first among the include folders (its api/ and
# the library's must not be mistaken for each other).
set(data_src ${SOURCE_DIR}/datalayer)
stage_sources(${STAGE_DIR}/datalayer-sources.txt ${data_src} datalayer "-Idatalayer" data_objects "$(TALVO_DEBUG)")
file(COPY ${data_src}/ DESTINATION ${pkg}/src/datalayer
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inc")
file(REMOVE_RECURSE ${pkg}/src/datalayer/bench)

# The shared table of cases (tests/data/cases), run by the package's tests
# as by the data layer's and the Python package's.
file(COPY ${SOURCE_DIR}/tests/data/cases/ DESTINATION ${pkg}/tests/testthat/cases)

# The bundled fileset, for examples and tests: system.file("extdata", ...).
file(GLOB fileset ${SOURCE_DIR}/data/hapmap-ceu-yri-chr22.*)
file(COPY ${fileset} DESTINATION ${pkg}/inst/extdata)

file(READ ${pkg}/src/Makevars.in makevars)
string(REPLACE "@TALVO_OBJECTS@" "${objects}" makevars "${makevars}")
string(REPLACE "@TALVO_DATA_OBJECTS@" "${data_objects}" makevars "${makevars}")
string(REPLACE "@TALVO_OBJECT_RULES@" "${object_rules}" makevars "${makevars}")
file(WRITE ${pkg}/src/Makevars.in "${makevars}")
