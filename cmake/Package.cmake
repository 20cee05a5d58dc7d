# The Debian package telvir-station, made by CPack from this build's install rules: one build
# system, and dpkg-shlibdeps fills in the library dependencies from the binaries themselves.
#   cmake --build build && (cd build && cpack)   ->   build/telvir-station_<version>_<arch>.deb
include_guard(GLOBAL)

find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT HELP2MAN OR NOT GZIP)
  message(STATUS "help2man or gzip not found: no man pages and no package (scripts/deps.sh installs them)")
  return()
endif()

set(_pkg "${PROJECT_SOURCE_DIR}/packaging")
set(_out "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_out}")

# Man pages from the programs' own --help and --version.
set(_man_pages)
foreach(_prog telvir-prog telvir-update)
  if(_prog STREQUAL telvir-prog)
    set(_name "in-circuit programmer of the Telvir module")
  else()
    set(_name "firmware update station of the Telvir module")
  endif()
  add_custom_command(OUTPUT "${_out}/${_prog}.1.gz"
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/make-man.sh" "$<TARGET_FILE:${_prog}>" "${_name}"
            "${_pkg}/${_prog}.h2m" "${_out}/${_prog}.1.gz"
    DEPENDS ${_prog} "${_pkg}/${_prog}.h2m" "${PROJECT_SOURCE_DIR}/scripts/make-man.sh"
    COMMENT "Man page ${_prog}(1)" VERBATIM)
  list(APPEND _man_pages "${_out}/${_prog}.1.gz")
endforeach()
add_custom_command(OUTPUT "${_out}/changelog.gz"
  COMMAND sh -c "gzip -9n < '${_pkg}/changelog' > '${_out}/changelog.gz'"
  DEPENDS "${_pkg}/changelog" VERBATIM)
add_custom_target(package_files ALL DEPENDS ${_man_pages} "${_out}/changelog.gz")

install(TARGETS telvir-update telvir-prog RUNTIME DESTINATION bin)
install(FILES ${_man_pages} DESTINATION share/man/man1)
install(FILES "${_pkg}/telvir-update.desktop" DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/resources/pictures/icon.png"
        DESTINATION share/icons/hicolor/32x32/apps RENAME telvir-update.png)
install(FILES "${_pkg}/telvir-prog.bash-completion"
        DESTINATION share/bash-completion/completions RENAME telvir-prog)
install(FILES "${_pkg}/copyright" "${_pkg}/README.Debian" "${_out}/changelog.gz"
        DESTINATION share/doc/telvir-station)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvir-station)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Telvir station team <telvir-station@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Found by no library scan: Qt's own texts in Russian, and the forms' font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, fonts-liberation")
# The first line is the synopsis; CPack indents the others itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "firmware update station for the Telvir controller module
Reprograms the PIC18F452 of the Telvir controller module in circuit through a
bit-bang adapter on the PC parallel port, from the firmware image built into
the program. telvir-update is the station window (one question, the start
button, OK or X; service commands behind a code); telvir-prog is the
command-line programmer on the same core. Both run on a simulated adapter and
chip with --simulate.")
include(CPack)

# Builds the package and checks it as it will be installed (scripts/check-package.sh). Alone,
# as CPack first brings the whole build up to date.
add_test(NAME package_e2e COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-package.sh" --build "${PROJECT_BINARY_DIR}")
set_tests_properties(package_e2e PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 900)
