# What the Debian package telvir-station (debian/, built by scripts/package.sh) installs: the two
# programs, their man pages, the menu entry, the icon and the bash completion. debhelper's cmake
# build runs these install rules; the copyright, changelog, README.Debian and docs come from debian/.
include_guard(GLOBAL)

find_program(HELP2MAN help2man)
find_program(RSVG_CONVERT rsvg-convert)
if(NOT HELP2MAN OR NOT RSVG_CONVERT)
  message(STATUS "help2man or rsvg-convert not found: no man pages, icons or package (scripts/deps.sh installs them)")
  return()
endif()

set(_pkg "${PROJECT_SOURCE_DIR}/packaging")
set(_out "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_out}")

# Man pages from the programs' own --help and --version; dh_compress gzips them in the package.
set(_man_pages)
foreach(_prog telvir-prog telvir-update)
  if(_prog STREQUAL telvir-prog)
    set(_name "in-circuit programmer of the Тельвир (Telvir) module")
  else()
    set(_name "firmware update station of the Тельвир (Telvir) module")
  endif()
  add_custom_command(OUTPUT "${_out}/${_prog}.1"
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/make-man.sh" "$<TARGET_FILE:${_prog}>" "${_name}"
            "${_pkg}/${_prog}.h2m" "${_out}/${_prog}.1"
    DEPENDS ${_prog} "${_pkg}/${_prog}.h2m" "${PROJECT_SOURCE_DIR}/scripts/make-man.sh"
    COMMENT "Man page ${_prog}(1)" VERBATIM)
  list(APPEND _man_pages "${_out}/${_prog}.1")
endforeach()
# The menu icon at each size the desktops ask for, drawn from the one SVG.
set(_icons)
foreach(_size 32 48 64 128 256)
  add_custom_command(OUTPUT "${_out}/icons/${_size}/telvir-update.png"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_out}/icons/${_size}"
    COMMAND "${RSVG_CONVERT}" -w ${_size} -h ${_size} -o "${_out}/icons/${_size}/telvir-update.png"
            "${_pkg}/icons/telvir-update.svg"
    DEPENDS "${_pkg}/icons/telvir-update.svg" VERBATIM)
  list(APPEND _icons "${_out}/icons/${_size}/telvir-update.png")
endforeach()
add_custom_target(package_files ALL DEPENDS ${_man_pages} ${_icons})
# The settings file's page, written by hand; only the version is filled in.
set(VERSION "${PROJECT_VERSION}")
configure_file("${_pkg}/telvir-update.ini.5" "${_out}/telvir-update.ini.5" @ONLY)
# AppStream metainfo; the release date is the build's (SOURCE_DATE_EPOCH in a package build).
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${_pkg}/org.example.telvir.update.metainfo.xml" "${_out}/org.example.telvir.update.metainfo.xml" @ONLY)

include(GNUInstallDirs)
install(TARGETS telvir-update telvir-prog RUNTIME DESTINATION bin)
# The system's default settings (Backend=auto), /etc/telvir/ under the /usr prefix; dpkg keeps
# them as conffiles.
install(FILES "${_pkg}/telvir-update.ini" "${_pkg}/telvir-prog.ini" DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/telvir")
install(FILES ${_man_pages} DESTINATION share/man/man1)
install(FILES "${_out}/telvir-update.ini.5" DESTINATION share/man/man5)
install(FILES "${_pkg}/telvir-update.desktop" DESTINATION share/applications)
install(FILES "${_pkg}/icons/telvir-update.svg" DESTINATION share/icons/hicolor/scalable/apps)
foreach(_size 32 48 64 128 256)
  install(FILES "${_out}/icons/${_size}/telvir-update.png" DESTINATION share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
install(FILES "${_out}/org.example.telvir.update.metainfo.xml" DESTINATION share/metainfo)
# One script for both programs, under each name bash-completion loads on demand.
foreach(_prog telvir-prog telvir-update)
  install(FILES "${_pkg}/telvir-station.bash-completion"
          DESTINATION share/bash-completion/completions RENAME ${_prog})
endforeach()

# Builds the package with dpkg-buildpackage and checks it as it will be installed
# (scripts/check-package.sh). Alone: the package build compiles the programs again.
if(TELVIR_PACKAGE_TEST)
  add_test(NAME package_e2e COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-package.sh" --build "${PROJECT_BINARY_DIR}")
  set_tests_properties(package_e2e PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 1800)
endif()
