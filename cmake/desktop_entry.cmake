# Run by `cmake --install` (see install.cmake): writes the desktop entry with
# Exec= the program as this install places it, for the prefix given to this
# install (--prefix), not the one configured. DESTDIR stages the file only; Exec=
# names the final path.
#
# In: CMAKE_INSTALL_PREFIX (the install's), LL_ENTRY_TEMPLATE, LL_BINDIR,
# LL_DATADIR (as configured, absolute or relative to the prefix).
foreach(dir_var LL_BINDIR LL_DATADIR)
  if(IS_ABSOLUTE "${${dir_var}}")
    set(${dir_var}_FULL "${${dir_var}}")
  else()
    set(${dir_var}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir_var}}")
  endif()
endforeach()
set(ll_program "${LL_BINDIR_FULL}/ledgerlark")
foreach(code RANGE 1 31)
  string(ASCII ${code} ll_control)
  string(FIND "${ll_program}" "${ll_control}" ll_at)
  if(ll_at GREATER -1)
    message(FATAL_ERROR "The install path ${ll_program} holds a control character; a desktop entry cannot name it")
  endif()
endforeach()

# The Exec= value of the desktop entry rules: a path with a reserved character
# is quoted, with " ` $ \ escaped inside the quotes; % is doubled; then every
# backslash is doubled again for the value's own escapes.
set(ll_exec "${ll_program}")
string(REPLACE "%" "%%" ll_exec "${ll_exec}")
if(ll_exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" ll_exec "${ll_exec}")
  string(REPLACE "\"" "\\\"" ll_exec "${ll_exec}")
  string(REPLACE "`" "\\`" ll_exec "${ll_exec}")
  string(REPLACE "$" "\\$" ll_exec "${ll_exec}")
  set(ll_exec "\"${ll_exec}\"")
endif()
string(REPLACE "\\" "\\\\" ll_exec "${ll_exec}")

file(READ "${LL_ENTRY_TEMPLATE}" ll_text)
string(REPLACE "@LL_INSTALLED_EXECUTABLE@" "${ll_exec}" ll_text "${ll_text}")
set(ll_entry "$ENV{DESTDIR}${LL_DATADIR_FULL}/applications/com.ledgerlark.app.desktop")
message(STATUS "Installing: ${ll_entry}")
file(WRITE "${ll_entry}" "${ll_text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${ll_entry}")
