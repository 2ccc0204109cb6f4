# `cmake --install`: the program, its desktop entry and its icon (hicolor theme),
# so that the desktop lists it among its applications.
include(GNUInstallDirs)
install(TARGETS ledgerlark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ledgerlark_desktop LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/ledgerlark)
# The installed program and module carry no debug information, with or without
# --strip. The program keeps its exported symbols: the module binds to them.
if(CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ledgerlark\"
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/ledgerlark/ledgerlark-desktop.so\")")
endif()

# The desktop entry's Exec= is written at install time, for the prefix that
# install is given (`cmake --install build/release --prefix ~/.local`).
install(CODE "set(LL_ENTRY_TEMPLATE \"${CMAKE_SOURCE_DIR}/data/com.ledgerlark.app.desktop.in\")
              set(LL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
              set(LL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
              include(\"${CMAKE_SOURCE_DIR}/cmake/desktop_entry.cmake\")"
        COMPONENT desktop_entry)

set(LL_ICON_PNG ${CMAKE_BINARY_DIR}/data/com.ledgerlark.app.png)
add_custom_command(OUTPUT ${LL_ICON_PNG} COMMAND ll_write_icon_png ${LL_ICON_PNG}
                   DEPENDS ll_write_icon_png COMMENT "Writing the application icon" VERBATIM)
add_custom_target(ll_icon_png ALL DEPENDS ${LL_ICON_PNG})
# Built with the program, so that installing after building only the program works.
add_dependencies(ledgerlark ll_icon_png)
install(FILES ${LL_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
