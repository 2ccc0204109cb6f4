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

set(LL_INSTALLED_EXECUTABLE ${CMAKE_INSTALL_FULL_BINDIR}/ledgerlark)
configure_file(${CMAKE_SOURCE_DIR}/data/com.ledgerlark.app.desktop.in
               ${CMAKE_BINARY_DIR}/data/com.ledgerlark.app.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/com.ledgerlark.app.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(LL_ICON_PNG ${CMAKE_BINARY_DIR}/data/com.ledgerlark.app.png)
add_custom_command(OUTPUT ${LL_ICON_PNG} COMMAND ll_write_icon_png ${LL_ICON_PNG}
                   DEPENDS ll_write_icon_png COMMENT "Writing the application icon" VERBATIM)
add_custom_target(ll_icon_png ALL DEPENDS ${LL_ICON_PNG})
# Built with the program, so that installing after building only the program works.
add_dependencies(ledgerlark ll_icon_png)
install(FILES ${LL_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
