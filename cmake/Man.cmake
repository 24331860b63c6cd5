# The manual pages quillo(1) and quillo.ini(5), in English (docs/man) and Japanese
# (docs/man/ja, made from the English by scripts/docs-ja): their roff sources carry the
# version, and are installed compressed (gzip -n, so the same tree gives the same bytes).
find_program(QUILLO_GZIP gzip REQUIRED)
set(man_pages quillo.1 quillo.ini.5)
set(man_outputs)
foreach(lang IN ITEMS "" ja)
  foreach(page IN LISTS man_pages)
    set(dir man)
    set(src ${PROJECT_SOURCE_DIR}/docs/man/${page}.in)
    if(lang)
      set(dir man/${lang})
      set(src ${PROJECT_SOURCE_DIR}/docs/man/${lang}/${page}.in)
    endif()
    configure_file(${src} ${CMAKE_BINARY_DIR}/${dir}/${page} @ONLY)
    string(REGEX MATCH "[0-9]$" section ${page})
    set(out ${CMAKE_BINARY_DIR}/${dir}/${page}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${QUILLO_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/${dir}/${page}
      DEPENDS ${CMAKE_BINARY_DIR}/${dir}/${page}
      COMMENT "Manual page ${lang} ${page}" VERBATIM)
    list(APPEND man_outputs ${out})
    if(lang)
      install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/${lang}/man${section})
    else()
      install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    endif()
  endforeach()
endforeach()
add_custom_target(man ALL DEPENDS ${man_outputs})
