# The Debian package (cpack -G DEB in the build tree; scripts/build-package.sh): what
# `cmake --install` puts in place under /usr (the programs, share/lumavex, the desktop entry with
# its quick actions, the icons, the metainfo, the manual pages), without the project's own tools (component
# "development"), its binaries stripped. The libraries it needs are declared from what the
# programs link (dpkg-shlibdeps); the programs it runs and the services it talks to are declared
# by hand below.
include(GNUInstallDirs)

# The Debian documents every package carries, its copyright and its changelog, and the manual
# pages of the programs. Compressed the way Debian's tools do (gzip -9n: no name, no time stamp,
# so the package is the same on every build), when CMake configures.
set(_package_dir ${CMAKE_CURRENT_LIST_DIR})
function(lumavex_gzipped source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()
lumavex_gzipped(${_package_dir}/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${_package_dir}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumavex)
foreach(program lumavex lumavex-cli lumavex-mirror lumavex-receiver)
  lumavex_gzipped(${_package_dir}/man/${program}.1 ${CMAKE_BINARY_DIR}/${program}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumavex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumavex developers")
set(CPACK_PACKAGE_CONTACT "The Lumavex developers <developers@lumavex.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder that mirrors the screen into its own receiver")
# Only what a user runs: the components installed without a name ("Unspecified").
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Lumavex;Unspecified;/")
# The desktop entry names the program by the path it is installed at: the packaging prefix,
# reached through DESTDIR rather than by moving the prefix into the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # lumavex_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://lumavex.org)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumavex records the screen by mirroring it into a small mirroring receiver that
runs inside the application. The mirrored pictures are written into a movie,
the microphone is recorded beside them, and the two are merged into the
finished recording, kept in a library where it can be played, renamed, saved
to the Videos folder, shared or deleted.
.
The package holds the desktop application (lumavex), its command-line front end
(lumavex-cli, which records and demonstrates without a window), the mirroring
sender (lumavex-mirror) and the receiver on its own (lumavex-receiver).")

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run or talked to at run time, so not seen by dpkg-shlibdeps: the Avahi daemon the receiver is
# advertised through (it brings the system bus), xdg-open/xdg-email/xdg-mime for links and the
# share sheet, xdg-user-dir for the Videos folder.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "avahi-daemon, xdg-utils, xdg-user-dirs")
# A desktop's own parts: the sound server the microphone is recorded from, the screen-cast
# portal for Wayland, the player of the recording sounds and their theme, a font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pipewire-pulse | pulseaudio, xdg-desktop-portal, gnome-session-canberra, sound-theme-freedesktop, fonts-dejavu-core")
# The fingerprint check of "Touch ID protection".
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fprintd")

include(CPack)
