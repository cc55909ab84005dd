# A link in the command path to a program installed in the program folder.
# The link is relative, so the installed tree can be moved as a whole; it is
# worked out at install time, when the prefix is final, from the install
# folders as given: relative to the prefix or absolute.
function(tessaly_install_link program)
  install(CODE "
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/InstallLink.cmake\")
    tessaly_make_link(\"\${CMAKE_INSTALL_PREFIX}\" \"${CMAKE_INSTALL_BINDIR}\"
      \"${TESSALY_INSTALL_DIR}\" \"${program}\" \"\$ENV{DESTDIR}\")
  ")
endfunction()

# Makes DESTDIR + <bindir>/<program> a relative link to <programdir>/<program>;
# bindir and programdir are taken under prefix unless absolute.
function(tessaly_make_link prefix bindir programdir program destdir)
  foreach(dir bindir programdir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${prefix}/${${dir}}")
    endif()
    cmake_path(NORMAL_PATH ${dir})
  endforeach()
  file(RELATIVE_PATH target "${bindir}" "${programdir}/${program}")
  set(link "${destdir}${bindir}/${program}")
  file(MAKE_DIRECTORY "${destdir}${bindir}")
  file(REMOVE "${link}")
  message(STATUS "Installing: ${link} -> ${target}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
endfunction()
