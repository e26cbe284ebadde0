# The Debian package, (cd build && cpack -G DEB), and what it says about the
# libraries linked into the program. Included from the top-level
# CMakeLists.txt once the targets exist: the archives the program links are
# read from its link interface, so that the copyright file, Built-Using and
# the lintian overrides follow the link, whatever it holds.

# The static archives that the link of `target` names, directly or through
# the targets it links, and the GCC runtime archives its options pull in.
function(heatloom_linked_archives target out)
  set(seen "")
  set(archives "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      get_target_property(imported ${item} IMPORTED)
      if(imported AND type STREQUAL "STATIC_LIBRARY")
        get_target_property(location ${item} IMPORTED_LOCATION)
        if(location)
          list(APPEND archives ${location})
        endif()
      endif()
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libraries ${item} ${property})
        if(libraries)
          list(APPEND queue ${libraries})
        endif()
      endforeach()
    elseif(item MATCHES "\\.a$")
      list(APPEND archives ${item})
    endif()
  endwhile()
  get_target_property(options ${target} LINK_OPTIONS)
  set(runtime "")
  if("-static-libstdc++" IN_LIST options)
    list(APPEND runtime libstdc++.a)
  endif()
  if("-static-libgcc" IN_LIST options)
    list(APPEND runtime libgcc.a libgcc_eh.a)
  endif()
  foreach(name ${runtime})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(EXISTS "${path}")
      get_filename_component(path "${path}" ABSOLUTE)
      list(APPEND archives ${path})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES archives)
  set(${out} ${archives} PARENT_SCOPE)
endfunction()

heatloom_linked_archives(heatloom heatloom_archives)
find_program(DPKG_QUERY dpkg-query)

# Each archive's Debian package and source package, grouped by source.
set(heatloom_sources "")
foreach(archive ${heatloom_archives})
  if(NOT DPKG_QUERY)
    break()
  endif()
  get_filename_component(real "${archive}" REALPATH)
  execute_process(COMMAND ${DPKG_QUERY} -S "${archive}" OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    execute_process(COMMAND ${DPKG_QUERY} -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  endif()
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)")
    message(WARNING "No Debian package holds ${archive}: the package cannot name its licence")
    continue()
  endif()
  set(package ${CMAKE_MATCH_1})
  execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${source:Package} \${source:Version}" ${package}
                  OUTPUT_VARIABLE source_line OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE " " ";" source_line "${source_line}")
  list(GET source_line 0 source)
  list(GET source_line 1 version)
  string(MAKE_C_IDENTIFIER "${source}" key)
  if(NOT source IN_LIST heatloom_sources)
    list(APPEND heatloom_sources ${source})
    set(heatloom_${key}_version ${version})
    set(heatloom_${key}_packages "")
    set(heatloom_${key}_archives "")
  endif()
  list(APPEND heatloom_${key}_packages ${package})
  list(REMOVE_DUPLICATES heatloom_${key}_packages)
  get_filename_component(name "${archive}" NAME)
  list(APPEND heatloom_${key}_archives ${name})
endforeach()
list(SORT heatloom_sources)

# The copyright file: heatloom's paragraphs, then those of every source
# package linked in, from packaging/copyright/ (GCC's under "gcc", whatever
# its version); the lintian overrides for the libraries it finds embedded.
set(copyright_dir ${PROJECT_SOURCE_DIR}/packaging/copyright)
set(copyright_file ${PROJECT_BINARY_DIR}/package/copyright)
file(READ ${copyright_dir}/heatloom copyright_text)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyright_dir}/heatloom ${copyright_dir}/gcc-libstdc++
                                                                  ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set(built_using "")
set(embedded_overrides "")
foreach(source ${heatloom_sources})
  string(MAKE_C_IDENTIFIER "${source}" key)
  set(version ${heatloom_${key}_version})
  list(APPEND built_using "${source} (= ${version})")
  set(paragraphs_file ${copyright_dir}/${source})
  if(source MATCHES "^gcc-[0-9]+$")
    set(paragraphs_file ${copyright_dir}/gcc)
  endif()
  if(NOT EXISTS ${paragraphs_file})
    message(WARNING "The program links ${heatloom_${key}_archives} of ${source}, which has no paragraphs "
                    "in packaging/copyright: the package's copyright file leaves it out")
    continue()
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${paragraphs_file})
  file(READ ${paragraphs_file} text)
  # libstdc++ holds code of its own licence besides the runtime's.
  if("libstdc++.a" IN_LIST heatloom_${key}_archives)
    file(READ ${copyright_dir}/gcc-libstdc++ more)
    string(APPEND text "\n${more}")
  endif()
  set(runtime_files "")
  foreach(name ${heatloom_${key}_archives})
    if(name STREQUAL "libstdc++.a")
      list(APPEND runtime_files "${source}/libstdc++-v3/*")
    elseif(name MATCHES "^libgcc")
      list(APPEND runtime_files "${source}/libgcc/*")
    elseif(name STREQUAL "libgomp.a")
      list(APPEND runtime_files "${source}/libgomp/*")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES runtime_files)
  list(JOIN runtime_files "\n " runtime_files)
  list(JOIN heatloom_${key}_archives ", " archives_text)
  list(JOIN heatloom_${key}_packages ", " packages_text)
  string(REPLACE "@GCC_RUNTIME_FILES@" "${runtime_files}" text "${text}")
  string(REPLACE "@ARCHIVES@" "${archives_text}" text "${text}")
  string(REPLACE "@PACKAGES@" "${packages_text}" text "${text}")
  string(REPLACE "@SOURCE@" "${source}" text "${text}")
  string(REPLACE "@VERSION@" "${version}" text "${text}")
  string(APPEND copyright_text "\n${text}")
  # lintian's names for the libraries it recognises inside a program.
  foreach(pair "libgd2=libgd" "libpng1.6=libpng" "zlib=zlib" "bzip2=bzip2")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 embedded_source)
    list(GET pair 1 embedded_name)
    if(source STREQUAL embedded_source)
      string(APPEND embedded_overrides "embedded-library ${embedded_name} [usr/bin/heatloom]\n")
    endif()
  endforeach()
endforeach()
file(WRITE ${copyright_file} "${copyright_text}")
list(JOIN built_using ", " HEATLOOM_BUILT_USING)
file(READ ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides overrides_text)
string(REPLACE "@EMBEDDED@" "${embedded_overrides}" overrides_text "${overrides_text}")
file(WRITE ${PROJECT_BINARY_DIR}/package/lintian-overrides "${overrides_text}")

# A native package's changelog, in Debian's format, dated by SOURCE_DATE_EPOCH
# when it is set.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/package/changelog
     "heatloom (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * heatloom ${PROJECT_VERSION}, packaged from its source tree by CPack.\n\n"
     " -- The heatloom developers <heatloom@example.org>  ${changelog_date}\n")

# The manual page's header line gets the project version.
configure_file(${PROJECT_SOURCE_DIR}/heatloom.1 ${PROJECT_BINARY_DIR}/package/heatloom.1 @ONLY)

# Debian wants the manual page and the changelog compressed, reproducibly.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/heatloom.1.gz
                   COMMAND ${GZIP_PROGRAM} -9nc package/heatloom.1 > package/heatloom.1.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/package/heatloom.1 WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
                   COMMAND ${GZIP_PROGRAM} -9nc package/changelog > package/changelog.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/package/changelog WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
add_custom_target(heatloom_package_files ALL DEPENDS ${PROJECT_BINARY_DIR}/package/heatloom.1.gz
                                                     ${PROJECT_BINARY_DIR}/package/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/package/heatloom.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_BINARY_DIR}/package/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME heatloom)
# strip keeps the compiler's .comment section, which a package has no use for.
if(CMAKE_OBJCOPY)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/heatloom\")
endif()")
endif()

set(CPACK_PACKAGE_NAME heatloom)
set(CPACK_PACKAGE_VENDOR "The heatloom developers")
set(CPACK_PACKAGE_CONTACT "The heatloom developers <heatloom@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "draw a labelled table of numbers as a colour-coded PNG heatmap")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "heatloom reads a tab-delimited table whose rows and columns carry names and\n\
writes a palette PNG image in which every cell is a block of colour: a ramp,\n\
one of fifteen preset colour maps or a discrete map of codes, with row and\n\
column names, a colour key and a title.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(GD_ARCHIVE IN_LIST heatloom_archives)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libgd3, libpng16-16, libstdc++6, zlib1g")
endif()
# gzip tables inflate faster through ISA-L, which the program loads when it
# finds gzip data (zlib inflates them otherwise).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libisal2")
# CPack writes no Built-Using field: a script adds it to the finished package.
set(CPACK_HEATLOOM_BUILT_USING "${HEATLOOM_BUILT_USING}")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/built-using.cmake)
include(CPack)
