# Run as: cmake -DWORK=<empty folder> -P check_install_link.cmake
# Installs a stand-in program and its command-path link the way
# cmake --install does, for relative and absolute install folders, and
# checks that each link reaches the program.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/InstallLink.cmake)

function(check name prefix bindir programdir)
  set(destdir "${WORK}/${name}")
  set(folder "${programdir}")
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${prefix}/${folder}")
  endif()
  file(WRITE "${destdir}${folder}/prog" "stand-in")
  tessaly_make_link("${prefix}" "${bindir}" "${programdir}" prog "${destdir}")
  set(bin "${bindir}")
  if(NOT IS_ABSOLUTE "${bin}")
    set(bin "${prefix}/${bin}")
  endif()
  file(READ_SYMLINK "${destdir}${bin}/prog" target)
  if(IS_ABSOLUTE "${target}")
    message(SEND_ERROR "${name}: absolute link ${target}")
  endif()
  file(REAL_PATH "${destdir}${bin}/prog" reached)
  file(REAL_PATH "${destdir}${folder}/prog" program)
  if(NOT reached STREQUAL program)
    message(SEND_ERROR "${name}: link ${target} reaches ${reached}, not ${program}")
  else()
    message(STATUS "${name}: ${bin}/prog -> ${target}")
  endif()
endfunction()

check(relative /usr bin lib/x86_64-linux-gnu/tessaly)
check(absolute_libdir /usr bin /usr/lib/x86_64-linux-gnu/tessaly)
check(absolute_both /usr /usr/bin /usr/lib/x86_64-linux-gnu/tessaly)
check(local_prefix /usr/local bin lib/tessaly)
check(libdir_outside_prefix /opt/norlit bin /usr/lib/norlit)
check(trailing_slash /opt/norlit/ bin/ lib/tessaly/)
# A second install over the first replaces the link.
check(relative /usr bin lib/x86_64-linux-gnu/tessaly)
