# Run by cpack after it has made the package (CPACK_POST_BUILD_SCRIPTS):
# names in the package's control file the source of FFTW, whose static
# library the programs hold, as Debian's Built-Using field does. CPack has
# no variable for the field. The package is taken apart and built again
# with every file owned by root, as cpack makes it.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "\nDescription:")
    message(FATAL_ERROR "${deb}: no Description field in its control file")
  endif()
  string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_CORVANE_BUILT_USING}\nDescription:"
         control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  file(REMOVE_RECURSE "${tree}")
  if(failed)
    message(FATAL_ERROR "dpkg-deb -b of ${deb} failed")
  endif()
endforeach()
