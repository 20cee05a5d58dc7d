# gettext catalogues of telvir-prog and the journal's HTML report: po/<lang>.po compiled by msgfmt
# at build time into <build>/share/locale, where the programs in the build tree find them (the
# folder beside the program's own, as /usr/share/locale is beside /usr/bin), and installed there.
# `cmake --build build --target update-po` gathers the texts again with xgettext and merges them
# into each po/<lang>.po.
include_guard(GLOBAL)
include(GNUInstallDirs)

find_program(MSGFMT msgfmt)
find_program(XGETTEXT xgettext)
find_program(MSGMERGE msgmerge)
find_program(MSGATTRIB msgattrib)
if(NOT MSGFMT)
  message(FATAL_ERROR "msgfmt not found (package gettext; scripts/deps.sh installs it)")
endif()

file(STRINGS "${PROJECT_SOURCE_DIR}/po/LINGUAS" _languages REGEX "^[a-z]")
set(_catalogues)
foreach(_lang ${_languages})
  set(_mo "${PROJECT_BINARY_DIR}/share/locale/${_lang}/LC_MESSAGES/telvir-prog.mo")
  add_custom_command(OUTPUT "${_mo}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/share/locale/${_lang}/LC_MESSAGES"
    COMMAND "${MSGFMT}" --check -o "${_mo}" "${PROJECT_SOURCE_DIR}/po/${_lang}.po"
    DEPENDS "${PROJECT_SOURCE_DIR}/po/${_lang}.po"
    COMMENT "Catalogue ${_lang}" VERBATIM)
  list(APPEND _catalogues "${_mo}")
  install(FILES "${_mo}" DESTINATION "${CMAKE_INSTALL_LOCALEDIR}/${_lang}/LC_MESSAGES")
endforeach()
add_custom_target(translations ALL DEPENDS ${_catalogues})

if(XGETTEXT AND MSGMERGE AND MSGATTRIB)
  set(_merge)
  foreach(_lang ${_languages})
    list(APPEND _merge COMMAND "${MSGMERGE}" --quiet --update --backup=none "${PROJECT_SOURCE_DIR}/po/${_lang}.po"
                               "${PROJECT_SOURCE_DIR}/po/telvir-prog.pot"
                      # Texts the sources no longer have go, rather than linger as comments.
                      COMMAND "${MSGATTRIB}" --no-obsolete -o "${PROJECT_SOURCE_DIR}/po/${_lang}.po"
                              "${PROJECT_SOURCE_DIR}/po/${_lang}.po")
  endforeach()
  add_custom_target(update-po
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/po-gather.sh" "${PROJECT_SOURCE_DIR}/po/telvir-prog.pot"
    ${_merge}
    VERBATIM)
endif()
