# Installation (cmake --install): the programs this tree builds, and the desktop integration:
# the .desktop file with its four quick actions, the application's icon and its AppStream
# metainfo. The resources themselves go to share/lumavex (Platform/Foundation), where the
# bundle of an installed program looks for them (<bin>/../share/lumavex).
include(GNUInstallDirs)

foreach(program lumavex lumavex-receiver lumavex-mirror lumavex-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(_desktop_dir ${CMAKE_CURRENT_LIST_DIR})
# The launcher runs the installed program by its full path, so a prefix outside PATH works too.
# The path is the one of this installation (cmake --install --prefix may change it), so the
# .desktop file is written at install time; DESTDIR moves the file but not the path inside it.
install(CODE "
  set(_exec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumavex\")
  file(READ \"${_desktop_dir}/org.lumavex.Lumavex.desktop.in\" _entry)
  string(REPLACE \"@LUMAVEX_EXEC@\" \"\${_exec}\" _entry \"\${_entry}\")
  set(_target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  file(MAKE_DIRECTORY \"\${_target}\")
  file(WRITE \"\${_target}/org.lumavex.Lumavex.desktop\" \"\${_entry}\")
  message(STATUS \"Installing: \${_target}/org.lumavex.Lumavex.desktop\")
")
install(FILES ${_desktop_dir}/org.lumavex.Lumavex.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_desktop_dir}/org.lumavex.Lumavex.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The quick actions' icons are the drawn images of the same names among the resources.
foreach(image recordings settings info update)
  file(GLOB _found ${CMAKE_SOURCE_DIR}/Resources/Images/${image}.svg ${CMAKE_SOURCE_DIR}/Resources/*/${image}.svg)
  if(_found)
    list(GET _found 0 _icon)
    install(FILES ${_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME org.lumavex.Lumavex-${image}.svg)
  endif()
endforeach()
