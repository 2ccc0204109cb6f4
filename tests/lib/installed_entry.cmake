# `cmake --install` of the desktop entry alone into a staging folder, as a user
# installs to ~/.local and as a package build stages with DESTDIR: Exec= must
# name the program under the prefix that install was given.
#   cmake -DBUILD=<build folder> -DSTAGE=<scratch folder> -P installed_entry.cmake
file(REMOVE_RECURSE "${STAGE}")
set(entry_path share/applications/com.ledgerlark.app.desktop)

function(install_entry prefix destdir)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                          ${CMAKE_COMMAND} --install "${BUILD}" --component desktop_entry --prefix "${prefix}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed:\n${out}")
  endif()
endfunction()

function(expect_exec file expected)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no desktop entry at ${file}")
  endif()
  file(STRINGS "${file}" exec_lines REGEX "^Exec=")
  if(NOT exec_lines STREQUAL "Exec=${expected}")
    message(FATAL_ERROR "${file}: ${exec_lines}, expected Exec=${expected}")
  endif()
endfunction()

# A user's own prefix.
install_entry("${STAGE}/home/.local" "")
expect_exec("${STAGE}/home/.local/${entry_path}" "${STAGE}/home/.local/bin/ledgerlark")

# A staged install: the file lands below DESTDIR, Exec= names the final path,
# quoted where it holds a space.
install_entry("/opt/ledger lark" "${STAGE}/dest")
expect_exec("${STAGE}/dest/opt/ledger lark/${entry_path}" "\"/opt/ledger lark/bin/ledgerlark\"")
