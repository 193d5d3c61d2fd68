# The user manual and the installation layout.
#
# The manual (docs/manual.md) is built into help.pdf beside the program, where Show Help finds
# it in a build tree. `cmake --install` puts the program in bin/, the manual in
# share/doc/tessavar/, and a desktop entry with its icon where desktops look for applications.
include(GNUInstallDirs)

find_program(TESSAVAR_PANDOC pandoc)
find_program(TESSAVAR_GROFF groff)
set(TESSAVAR_MANUAL_SOURCE ${PROJECT_SOURCE_DIR}/docs/manual.md)
set(TESSAVAR_MANUAL ${PROJECT_BINARY_DIR}/docs/help.pdf)

# groff's PDF device lives in the full groff package, not in groff-base.
execute_process(COMMAND ${TESSAVAR_GROFF} -Tpdf -v OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE groff_pdf)
if(TESSAVAR_PANDOC AND TESSAVAR_GROFF AND groff_pdf EQUAL 0)
  add_custom_command(OUTPUT ${TESSAVAR_MANUAL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${TESSAVAR_MANUAL_SOURCE} -DOUTPUT=${TESSAVAR_MANUAL}
      -DPANDOC=${TESSAVAR_PANDOC} -DGROFF=${TESSAVAR_GROFF} -P ${PROJECT_SOURCE_DIR}/docs/build_manual.cmake
    DEPENDS ${TESSAVAR_MANUAL_SOURCE} ${PROJECT_SOURCE_DIR}/docs/build_manual.cmake
    COMMENT "Building the user manual help.pdf"
    VERBATIM)
  add_custom_target(tessavar_manual ALL DEPENDS ${TESSAVAR_MANUAL})
  if(TARGET tessavar)
    # A copy beside the program, where Show Help looks first.
    add_custom_command(TARGET tessavar_manual POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TESSAVAR_MANUAL} $<TARGET_FILE_DIR:tessavar>/help.pdf
      VERBATIM)
    add_dependencies(tessavar tessavar_manual)
  endif()
  install(FILES ${TESSAVAR_MANUAL} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(WARNING "pandoc or groff with its PDF device not found (scripts/setup.sh installs them): "
                  "the manual help.pdf is not built")
endif()

if(TARGET tessavar)
  install(TARGETS tessavar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/tessavar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tessavar.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The bundled example projects, which the program opens when started without a project.
file(GLOB TESSAVAR_EXAMPLES ${PROJECT_SOURCE_DIR}/examples/*.tvp ${PROJECT_SOURCE_DIR}/examples/*.csv)
install(FILES ${TESSAVAR_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DATADIR}/tessavar/examples)
