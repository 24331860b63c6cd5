# The message catalog: po/ja.po holds the Japanese of every text the sources mark (Tr, N_).
# Each build checks it (scripts/check-catalog: no text missing or fuzzy, msgfmt --check) and
# compiles it: to locale/ja/LC_MESSAGES/quillo.mo beside the program (found there in the build
# tree, installed under share/locale), or for quillo.exe into a table built into the program.
# QUILLO_CATALOG_CHECK=warn lets a build go on with texts still to translate (they show in
# English); CI builds with the default, error.
set(QUILLO_CATALOG_CHECK error CACHE STRING "A text without its Japanese: error or warn")
find_program(QUILLO_XGETTEXT xgettext REQUIRED)
find_program(QUILLO_MSGFMT msgfmt REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE catalog_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
set(catalog_mo ${CMAKE_BINARY_DIR}/locale/ja/LC_MESSAGES/quillo.mo)
add_custom_command(OUTPUT ${catalog_mo}
  COMMAND ${CMAKE_COMMAND} -E env QUILLO_CATALOG_CHECK=${QUILLO_CATALOG_CHECK}
          ${PROJECT_SOURCE_DIR}/scripts/check-catalog ${PROJECT_SOURCE_DIR} ${catalog_mo}
          ${CMAKE_BINARY_DIR}/catalog/quillo.pot
  DEPENDS ${PROJECT_SOURCE_DIR}/po/ja.po ${PROJECT_SOURCE_DIR}/scripts/check-catalog
          ${catalog_sources}
  COMMENT "Message catalog: checking po/ja.po" VERBATIM)
set(catalog_outputs ${catalog_mo})
if(WIN32)
  set(catalog_inc ${CMAKE_BINARY_DIR}/generated/MessageCatalogJa.inc)
  add_custom_command(OUTPUT ${catalog_inc}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/po-to-cpp
            ${PROJECT_SOURCE_DIR}/po/ja.po ${catalog_inc} CatalogJa
    DEPENDS ${PROJECT_SOURCE_DIR}/po/ja.po ${PROJECT_SOURCE_DIR}/scripts/po-to-cpp ${catalog_mo}
    COMMENT "Message catalog: built into the program" VERBATIM)
  list(APPEND catalog_outputs ${catalog_inc})
else()
  install(FILES ${catalog_mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/ja/LC_MESSAGES)
endif()
add_custom_target(quillo_catalog ALL DEPENDS ${catalog_outputs})
