# `cmake --install build/<preset> --prefix <prefix>`: the program, its library, its desktop entry
# (so it shows in application menus) and its icon in the places desktops look for them under the
# prefix.
include(GNUInstallDirs)
install(TARGETS marrowlight-computer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where the program looks for it (data_dirs::kPrefixLibraryFolder): always lib/, never the
# architecture's folder GNUInstallDirs names under /usr, since the program finds it from bin/.
install(TARGETS marrowlight_program LIBRARY DESTINATION lib/marrowlight-computer)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.marrowlight.computer.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
# The entry names the program by its installed path, which is known only when installing (the
# prefix may be given then).
install(CODE "
  set(MARROWLIGHT_INSTALL_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/marrowlight-computer\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/com.marrowlight.computer.desktop.in\"
    \"${CMAKE_BINARY_DIR}/install/com.marrowlight.computer.desktop\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/install/com.marrowlight.computer.desktop\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")
