# What the Debian package needs beyond the programs: a manual page for every
# program (orvex-tool's written by hand, the others made from their --help
# with help2man), the pages and the changelog compressed, and the copyright
# file. Included by the top-level CMakeLists.txt before CPack.

set(ORVEX_DOC_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${ORVEX_DOC_OUT})

# gzip -n: no name or time stamp inside, so the same input gives the same bytes.
set(ORVEX_PACKAGING_FILES ${ORVEX_DOC_OUT}/orvex-tool.1.gz ${ORVEX_DOC_OUT}/changelog.gz)
add_custom_command(OUTPUT ${ORVEX_DOC_OUT}/orvex-tool.1.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/orvex-tool.1 > ${ORVEX_DOC_OUT}/orvex-tool.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/orvex-tool.1 VERBATIM)
add_custom_command(OUTPUT ${ORVEX_DOC_OUT}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${ORVEX_DOC_OUT}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)

# The other programs' pages, from their --help and --version (which need no
# display). Not in a sanitizer build, whose programs report to stderr.
find_program(HELP2MAN help2man)
set(ORVEX_GENERATED_PAGES orvex-cli orvex-station orvex-sim orvex-tool-demo orvex-board)
set(ORVEX_PAGE_NAME_orvex-cli "console program for the three-channel DMX512/RDM LED driver")
set(ORVEX_PAGE_NAME_orvex-station "production station for the three-channel DMX512/RDM LED driver")
set(ORVEX_PAGE_NAME_orvex-sim "simulated programming adapters on pseudo-terminals")
set(ORVEX_PAGE_NAME_orvex-tool-demo "the programming tool on a simulated adapter")
set(ORVEX_PAGE_NAME_orvex-board "read-only live board of the production line in any browser")
if(HELP2MAN AND NOT ORVEX_SANITIZE)
  foreach(program ${ORVEX_GENERATED_PAGES})
    add_custom_command(OUTPUT ${ORVEX_DOC_OUT}/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
              ${HELP2MAN} --no-info --section=1 --name=${ORVEX_PAGE_NAME_${program}}
              --output=${ORVEX_DOC_OUT}/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${ORVEX_DOC_OUT}/${program}.1
      DEPENDS ${program} VERBATIM)
    list(APPEND ORVEX_PACKAGING_FILES ${ORVEX_DOC_OUT}/${program}.1.gz)
  endforeach()
elseif(NOT HELP2MAN)
  message(STATUS "help2man not found: the package gets no manual pages for the console programs (tools/deps.sh installs it)")
endif()
add_custom_target(packaging_files ALL DEPENDS ${ORVEX_PACKAGING_FILES})

foreach(page ${ORVEX_PACKAGING_FILES})
  if(page MATCHES "\\.1\\.gz$")
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
install(FILES ${ORVEX_DOC_OUT}/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The line board: its page, its service (installed, not enabled) and the
# service's settings; the service's system user comes from postinst.
install(FILES board/index.html board/board.css board/board.js board/favicon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvex-board)
install(FILES packaging/orvex-board.service DESTINATION /lib/systemd/system)
install(FILES packaging/board.conf DESTINATION /etc/orvex)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/postinst;${CMAKE_SOURCE_DIR}/packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_STRIP_FILES ON)
